/*
 * Builds two complete HTML pages as strings from a file item. Both begin with head(), which opens
 * the document and leaves the body open; the page function then appends one card and closes with
 * the caller's translation script. Visible sentences go through keyed(), where the Chinese
 * sentence is both the translation key and the text shown until a translation replaces it. Names,
 * sizes and links taken from the item are escaped for the place they land in (markup, attribute or
 * script), while CSS, fixed sentences and the translation script go in as they are.
 */
#include "backend/transfer/help_pages.h"

#include "backend/store/file_info.h"
#include "backend/transfer/file_links_rules.h"
#include "backend/pages/links.h"
#include "base/device_id.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/wire_json.h"
#include "base/escape.h"

namespace meridoka::transfer {

namespace {

using base::esc_html;

// The card's width counts its padding and border and never exceeds the page: it fits a
// 390 px phone without a sideways scroll.
const char* BODY_CSS =
    "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f4f6f8;"
    "font-family:-apple-system,\"PingFang SC\",sans-serif;color:#1b2430;padding:18px;box-sizing:border-box}";

// Follows BODY_CSS in the help page's style element. The class names are the ones dl_help_page
// writes into its markup, so a rename has to be made in both places.
const char* HELP_CSS =
    ".c{background:#fff;border:1px solid #e6eaef;border-radius:18px;padding:22px 20px;"
    "width:min(92vw,380px);max-width:100%;box-sizing:border-box}"
    "h1{font-size:15px;margin:0 0 4px;word-break:break-all}"
    ".sub{font-size:12px;color:#8a97a6;margin:0 0 14px}"
    "p{font-size:13px;color:#6b7887;line-height:1.75;margin:0 0 12px}p b{color:#1b2430}"
    ".best{background:#fff7ed;border:1px solid #f5ddc0;border-radius:12px;padding:12px;"
    "margin-bottom:14px;font-size:12.5px;color:#8a5a1f;line-height:1.7;text-align:left}"
    ".best b{color:#7a4a10}"
    "a.main,button.alt{display:block;width:100%;box-sizing:border-box;padding:12px;"
    "border-radius:12px;font-size:13.5px;font-weight:700;text-align:center;"
    "text-decoration:none;border:0;cursor:pointer;font-family:inherit}"
    "a.main{background:#2f6feb;color:#fff;margin-bottom:8px}"
    "a.alt,button.alt{background:#eef2f6;color:#3d4b5c;font-size:12.5px;font-weight:600;"
    "margin-top:8px}"
    ".n{font-size:11.5px;color:#9aa8b6;margin-top:12px;line-height:1.6}";

// Uses the same class names as HELP_CSS with other colours and spacing, so a page takes one of the
// two sheets, not both.
const char* WX_CSS =
    ".c{background:#fff;border:1px solid #e6eaef;border-radius:18px;padding:24px 20px;"
    "width:min(92vw,370px);max-width:100%;box-sizing:border-box;text-align:center}"
    "h1{font-size:15px;margin:0 0 10px;word-break:break-all}"
    "p{font-size:13px;color:#6b7887;line-height:1.75;margin:0 0 14px}p b{color:#1b2430}"
    ".best{background:#f0faf7;border:1px solid #cdece3;border-radius:12px;padding:12px;"
    "margin-bottom:14px;font-size:13px;color:#1f6b5c;line-height:1.7;text-align:left}"
    ".best b{color:#14614f}"
    "a.alt{display:block;padding:11px;border-radius:11px;background:#eef2f6;color:#3d4b5c;"
    "text-decoration:none;font-size:12.5px;font-weight:600}"
    ".n{font-size:11.5px;color:#9aa8b6;margin-top:12px}";

// Attribute text inside single or double quotes.
std::string esc_attr(std::string_view s) { return base::replace_all(esc_html(s), "'", "&#39;"); }

// JSON text that is safe inside a script element.
std::string script_json(std::string_view s) { return base::replace_all(base::wire_string(s), "<", "\\u003c"); }

std::string text_of(const Json& it, const char* key) { return pages::text_field(it, key); }

// The size as text. An item that is no object, or a size that is missing or not a number, counts
// as 0; the double takes whole and fractional numbers alike.
std::string size_text(const Json& it) {
  double size = 0;
  if (it.is_object()) {
    const auto f = it.find("size");
    if (f != it.end() && f->is_number()) size = f->get<double>();
  }
  return store::human(size);
}

// Takes title_html already escaped and css as it stands. The body stays open, so the caller must
// append the closing body and html tags.
std::string head(std::string_view title_html, const char* css) {
  std::string out =
      "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>";
  out += title_html;
  out += "</title><style>";
  out += BODY_CSS;
  out += css;
  out += "</style></head><body>";
  return out;
}

// An element carrying its translation key; `content` is the key with its placeholders filled
// (already markup), `args` a JSON object of the placeholder values or empty.
std::string keyed(std::string_view open_tag, std::string_view attrs, std::string_view key,
                  std::string_view content, const Json& args = Json()) {
  std::string out = "<";
  out += open_tag;
  out += attrs;
  out += " data-i18n=\"" + esc_attr(key) + "\"";
  // The JSON is full of double quotes, so the attribute uses single quotes, and esc_attr turns an
  // apostrophe in a value into &#39; to keep it from ending the attribute early. A null args
  // writes no attribute.
  if (!args.is_null()) out += " data-i18n-args='" + esc_attr(base::wire_dump(args)) + "'";
  out += ">";
  out += content;
  // The closing tag takes only the name: "a class=x" would close as "a". Without a space find
  // gives npos and substr keeps the whole text.
  const std::string_view tag = open_tag.substr(0, open_tag.find(' '));
  out += "</" + std::string(tag) + ">";
  return out;
}

// A missing or empty name becomes a general word, so that the title and heading are not blank.
std::string item_name(const Json& it) {
  std::string name = text_of(it, "name");
  return name.empty() ? "文件" : name;
}

}  // namespace

std::string help_dev(std::string_view d_value) {
  return base::normalise_did(d_value, base::DEVICE_ID_MAX);
}

std::string dl_help_page(const Json& it, bool in_wx, std::string_view dev, std::string_view token,
                         std::string_view i18n_js) {
  const std::string iid = text_of(it, "id");
  // The PC holds no session: its link carries no k, and names the phone it speaks for in d. A
  // phone's key already names the phone: its link carries no d.
  std::string tail = token.empty() ? std::string() : "?k=" + std::string(token);
  // At most one of k and d is added, which is why both may start with "?". For item 7, token "abc"
  // gives "/zip/7?k=abc" whatever dev is; no token and dev "p1" gives "/zip/7?d=p1"; neither gives
  // "/zip/7".
  if (!dev.empty() && token.empty()) tail += "?d=" + base::url_quote(dev);
  const std::string zip_url = "/zip/" + iid + tail;
  const std::string name = item_name(it);
  // Escaped once and reused for title, heading and instructions. The extension is taken from the
  // raw name, before any character became an entity.
  const std::string name_h = esc_html(name);
  const std::string ext = link_ext(name);

  std::string out = head(name_h, HELP_CSS);
  out += "<div class=\"c\"><h1>" + name_h + "</h1><div class=\"sub\">" + esc_html(size_text(it)) + "</div>";
  if (!in_wx) {
    // The extension in capitals (a risky extension, so ASCII).
    std::string upper = ext;
    // "apk" becomes "APK" and "7z" becomes "7Z": digits and bytes outside a-z stay as they are.
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    const std::string upper_h = esc_html(upper);
    const std::string k1 =
        "<b>为什么不能直接下 {ext}：</b>手机浏览器不允许从局域网 （http）直接下载安装包、压缩包这类文件——"
        "点了会没反应，文件也不会留在手机里。 下面的压缩包通道不受这个限制。";
    // The key keeps {ext} unfilled, so one translation serves every extension. The value in args
    // is the same escaped text that fills the content, because the sentence around it is markup.
    out += keyed("div", " class=\"best\"", k1, base::replace_all(k1, "{ext}", upper_h), Json{{"ext", upper_h}});
    const std::string k2 = "① 下载 zip 压缩包（推荐）";
    out += keyed("a", " class=\"main\" href=\"" + esc_attr(zip_url) + "\"", k2, k2);
    const std::string k3 =
        "下载后打开「文件管理 → 下载」，长按这个 zip → <b>解压</b>， 就能得到 <b>{name}</b>，点它即可使用 / 安装。";
    out += keyed("p", " style=\"margin:10px 0 0\"", k3, base::replace_all(k3, "{name}", name_h), Json{{"name", name_h}});
    const std::string k4 = "请只从上面这个 zip 拿文件：浏览器的「直接下载」会给一个被截断、装不上的坏文件。";
    out += keyed("div", " class=\"n\"", k4, k4);
    const std::string k5 = "提示：装好 MERIDOKA App 后，在 App 里点下载由系统下载器直连，不需要解压。";
    out += keyed("div", " class=\"n\"", k5, k5);
  } else {
    // The WeChat variant has no link to the zip; it explains how to leave for a real browser and
    // offers the address for copying.
    const std::string k1 = "<b>微信里存不下来：</b>微信内置浏览器不允许下载安装包 / 压缩包， 点了也不会留在手机里。";
    out += keyed("div", " class=\"best\"", k1, k1);
    const std::string k2 =
        "点右上角 <b>···</b> → <b>在浏览器打开</b>，再点下载；或者直接用手机 <b>相机</b>扫电脑窗口上的二维码。";
    out += keyed("p", "", k2, k2);
    const std::string k3 = "复制下载链接（到浏览器粘贴打开）";
    out += keyed("button", " class=\"alt\" type=\"button\" onclick=\"cp()\"", k3, k3);
    const std::string ok = "已复制，去浏览器地址栏粘贴打开即可";
    const std::string fail = "复制失败，请手动记下：";
    // Maps each attribute to its translation key, since these two messages sit in attributes and
    // not in element text. The div starts empty; cp() fills it with one of them and adds the
    // address after the failure text, which therefore ends in a colon.
    const Json attrs = {{"data-ok", ok}, {"data-fail", fail}};
    out += "<div class=\"n\" id=\"cpmsg\" data-ok=\"" + esc_attr(ok) + "\" data-fail=\"" + esc_attr(fail) +
           "\" data-i18n-attrs='" + esc_attr(base::wire_dump(attrs)) + "'></div>";
  }
  const std::string back = "← 返回文件列表";
  out += "<div class=\"n\" style=\"margin-top:14px\">" +
         keyed("a", " href=\"/\" style=\"color:#2f6feb;text-decoration:none\"", back, back) + "</div></div>";
  // Copies through a selected textarea because browsers offer the newer clipboard interface only
  // in secure contexts, and the page can be served over plain http. The textarea must be in the
  // document to be selected, so it is added invisibly and removed again. script_json keeps a "<"
  // in the address from closing the script element, and textContent shows the address as text, not
  // markup. The test of m covers the variant without the message div.
  out += "<script>function cp(){var u=location.origin+" + script_json(zip_url) +
         ";var t=document.createElement('textarea');t.value=u;t.style.position='fixed';"
         "t.style.opacity='0';document.body.appendChild(t);var ok=false;"
         "try{t.select();t.setSelectionRange(0,u.length);ok=document.execCommand('copy');}"
         "catch(e){ok=false;}document.body.removeChild(t);var m=document.getElementById('cpmsg');"
         "if(m){m.textContent=ok?m.getAttribute('data-ok'):m.getAttribute('data-fail')+u;}}</script>";
  out += "<script>";
  // Comes last so that the elements with translation keys already exist when it runs. It is
  // inserted unescaped and must not contain a closing script tag.
  out += i18n_js;
  out += "</script></body></html>";
  return out;
}

// `link` is passed unescaped; it is escaped here for the href. The button is an ordinary link, so
// this page needs no script besides the translation.
std::string wx_file_page(const Json& it, std::string_view link, std::string_view i18n_js) {
  const std::string name_h = esc_html(item_name(it));
  std::string out = head(name_h, WX_CSS);
  out += "<div class=\"c\"><h1>" + name_h + "</h1>";
  const std::string k1 =
      "<b>推荐：</b>用手机<b>相机</b>（不是微信）扫电脑窗口上的二维码， 文件会直接下载到手机「Download」文件夹。";
  out += keyed("div", " class=\"best\"", k1, k1);
  const std::string k2 = "微信不允许下载压缩包 / 安装包这类文件，在微信里点只会跳到浏览器。";
  out += keyed("p", "", k2, k2);
  const std::string k3 = "仍要在浏览器中下载";
  out += keyed("a", " class=\"alt\" href=\"" + esc_attr(link) + "\"", k3, k3);
  out += "<div class=\"n\">" + esc_html(size_text(it)) + "</div></div>";
  out += "<script>";
  out += i18n_js;
  out += "</script></body></html>";
  return out;
}

}  // namespace meridoka::transfer
