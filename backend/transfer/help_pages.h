// The two pages that stand in for a download a phone browser would not keep: the download
// help page (browser and WeChat variants, recommending the zip channel) and WeChat's
// file-link page. Written in Simplified Chinese with translation keys; the page translation
// script given by the caller goes at the end.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::transfer {

inline constexpr std::string_view HELP_PAGE_DISPOSITION = "inline; filename=\"meridoka-download-help.html\"";

// The request's phone id for the zip link: trimmed, lower-cased, cut to 32 characters.
std::string help_dev(std::string_view d_value);

// The help page for a file item. `dev` as help_dev gives it, `token` the session token.
std::string dl_help_page(const Json& it, bool in_wx, std::string_view dev, std::string_view token,
                         std::string_view i18n_js);

// WeChat's file-link page, whose button leads to `link`.
std::string wx_file_page(const Json& it, std::string_view link, std::string_view i18n_js);

}  // namespace meridoka::transfer
