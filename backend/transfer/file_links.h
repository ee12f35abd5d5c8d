// The file links "/f/<id>/<name>" and "/d/<id>/<name>": a listed file item streamed to a
// phone, or a help page in its place where the phone's browser would drop the download.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::http {
class Exchange;
}

namespace meridoka::transfer {

// Answers a file link for item `iid` (the path segment as sent); `inline_` is true for "/f/".
// 404 "文件不存在或已删除" for an unknown id or a text, 404 "文件已被移动或删除" for a file gone
// from disk (or anything but a regular file in its place); otherwise the file, the download help page or WeChat's file-link page.
void _serve_file(http::Exchange& a, std::string_view iid, bool inline_);

// The download help page for an item, with the zip link for the requesting phone (query `d`).
std::string _dl_help_html(http::Exchange& a, const Json& it, bool in_wx);

}  // namespace meridoka::transfer
