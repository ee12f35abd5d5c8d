/*
 * Builds the HTML pages phones are shown: the pairing page, the page that hands over files, and
 * the notice for a module that is switched off. On the first two, texts stand in Simplified
 * Chinese with their translation key beside them, and one script holding the whole translation
 * table swaps them in the browser. That script and the pairing page do not depend on the request,
 * so they are built once, on first use; pair_page then fills in the error, while grab_html builds
 * its rows anew on every call.
 */
#include "backend/pages/pages.h"

#include <array>

#include "backend/store/file_info.h"
#include "backend/pages/links.h"
#include "backend/pages/page_texts.h"
#include "base/text.h"

namespace meridoka::pages {

namespace {

// The table as a JSON object literal that is safe inside a script element: every "<" is
// written as \u003c, so no text can close the element.
std::string table_literal() {
  // One object per language, keyed by source text: {"en": {source: text}}. The lockout rows go
  // into the same object, so one lookup serves both, and a source in both tables would take the
  // lockout text.
  Json table = Json::object();
  for (std::size_t l = 0; l < PAGE_LANGS.size(); ++l) {
    Json lang = Json::object();
    for (const PageText& row : page_texts()) lang[row.source] = row.tr[l];
    for (const PageText& row : lockout_texts()) lang[row.source] = row.tr[l];
    table[PAGE_LANGS[l]] = std::move(lang);
  }
  return base::replace_all(table.dump(), "<", "\\u003c");
}

// A text written into an attribute value enclosed in double quotes.
std::string attr(std::string_view s) { return esc_html(s); }

// An element whose content is its translation key.
std::string marked(std::string_view tag, std::string_view key, std::string_view extra = "") {
  // The key appears twice: escaped in the attribute, which the browser unescapes so that the
  // script finds the exact table source, and raw as content, because keys hold markup. Key and
  // extra must therefore be fixed text or already escaped.
  std::string out = "<";
  out += tag;
  if (!extra.empty()) {
    out += ' ';
    out += extra;
  }
  out += " data-i18n=\"" + attr(key) + "\">";
  out += key;
  out += "</";
  out += tag.substr(0, tag.find(' '));
  out += '>';
  return out;
}

// The body of the function make_i18n_js wraps around it, which supplies T. __QWT first gives back
// its key, so other scripts can call it even when Simplified Chinese returns early. "zh-HK" picks
// zh-TW, "zh-CN" stays as written, and "pt-BR", having no table, falls back to en. With args {"n":
// 3} p becomes "s", so a text "{n} file{p}" reads "3 files"; n = 1 leaves p empty. Table texts go
// in through innerHTML for their markup, so args must be free of it; data-i18n-self elements are
// set through textContent.
const char* I18N_CODE = R"JS(
  var has = function (o, k) { return Object.prototype.hasOwnProperty.call(o, k); };
  window.__QWT = function (k) { return k; };
  var full = '';
  try { full = String(navigator.language || '').toLowerCase(); } catch (e) { full = ''; }
  var tag = full.split('-')[0];
  if (tag === 'zh') {
    if (/tw|hk|mo|hant/.test(full)) { tag = 'zh-TW'; } else { return; }
  }
  if (!tag || !has(T, tag)) tag = 'en';
  var L = T[tag];
  var EN = T.en;
  // The page is shown in that language from here on: its tag follows, for the browser's glyph
  // forms and a screen reader's voice.
  try { document.documentElement.lang = tag; } catch (e) {}
  var look = function (k) {
    if (has(L, k)) return L[k];
    if (has(EN, k)) return EN[k];
    return null;
  };
  window.__QWT = function (k) { var v = look(k); return v == null ? k : v; };
  var each = function (sel, fn) {
    var els = document.querySelectorAll(sel);
    for (var i = 0; i < els.length; i++) { try { fn(els[i]); } catch (e) {} }
  };
  each('[data-i18n]', function (el) {
    var v = look(el.getAttribute('data-i18n'));
    if (v == null) return;
    var args = {};
    var raw = el.getAttribute('data-i18n-args');
    if (raw) { try { args = JSON.parse(raw); } catch (e) { args = {}; } }
    if (!args || typeof args !== 'object') args = {};
    if (has(args, 'n')) args.p = Number(args.n) === 1 ? '' : 's';
    Object.keys(args).forEach(function (key) {
      v = String(v).split('{' + key + '}').join(String(args[key]));
    });
    el.innerHTML = v;
  });
  each('[data-i18n-attrs]', function (el) {
    var m;
    try { m = JSON.parse(el.getAttribute('data-i18n-attrs')); } catch (e) { return; }
    if (!m || typeof m !== 'object') return;
    Object.keys(m).forEach(function (name) {
      var v = look(String(m[name]));
      if (v != null) el.setAttribute(name, v);
    });
  });
  each('[data-i18n-self]', function (el) {
    var t = (el.textContent || '').trim();
    if (!t) return;
    var v = look(t);
    if (v != null) el.textContent = v;
  });
)JS";

std::string make_i18n_js() {
  // The function keeps T and the helpers off window and gives the early return in I18N_CODE
  // something to leave. An error at run time is caught, so the page stays in Chinese and the
  // scripts that follow in the same element still run.
  std::string js = "(function () {\ntry {\n  var T = ";
  js += table_literal();
  js += ";\n";
  js += I18N_CODE;
  js += "} catch (e) {}\n})();\n";
  return js;
}

// Some rules are tied to the scripts: scanOv shows only with the class open, which openScan adds
// and closeScan removes, and .wait hides while empty, so clearing its text ends the countdown's
// display. .err keeps a line's height, so the card does not jump when an error appears. The huge
// shadow around .aim darkens all that lies outside the frame.
const char* PAIR_CSS = R"CSS(
*{box-sizing:border-box}
body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f4f6f8;color:#1b2430;
  font-family:-apple-system,BlinkMacSystemFont,"PingFang SC","Microsoft YaHei","Noto Sans CJK SC",sans-serif;padding:18px}
.card{background:#fff;border-radius:20px;width:380px;max-width:92vw;padding:26px 22px 20px;
  box-shadow:0 10px 30px rgba(27,36,48,.08);text-align:center}
.logo{width:46px;height:46px;border-radius:14px;margin:0 auto 12px;display:grid;place-items:center;
  background:linear-gradient(135deg,#2fb8a6,#2f8fd8);color:#fff;font-weight:700;font-size:22px}
h1{font-size:18px;margin:0 0 6px}
.sub{font-size:12.5px;color:#6b7887;line-height:1.6;margin:0 0 16px}
form{margin:0}
input[name=code]{width:100%;font-size:24px;font-weight:700;letter-spacing:8px;text-align:center;
  padding:10px 8px;border:1px solid #dfe5eb;border-radius:12px;outline:none;color:#1b2430}
input[name=code]::placeholder{font-size:14px;letter-spacing:1px;font-weight:400;color:#9aa5b1}
.btn{display:block;width:100%;border:0;border-radius:12px;padding:12px;font-size:14px;font-weight:700;
  margin-top:10px;cursor:pointer}
.go{background:#1b2430;color:#fff}
.btn:disabled{opacity:.55;cursor:default}
.scan{background:#eef7f5;color:#1f7d6d;border:1px solid #b9e2d8}
.err{color:#d94a4a;font-size:12.5px;min-height:1.6em;line-height:1.6em;margin-top:10px}
.wait{color:#5e6b7a;font-size:12.5px;line-height:1.6em}
.wait:empty{display:none}
#scanOv{position:fixed;inset:0;background:#0b1015;z-index:10;display:none;flex-direction:column;
  align-items:center;justify-content:center}
#scanOv.open{display:flex}
#scanVideo{position:absolute;inset:0;width:100%;height:100%;object-fit:contain}
.aim{position:relative;width:70vw;max-width:250px;aspect-ratio:1/1;box-shadow:0 0 0 9999px rgba(11,16,21,.55)}
.aim i{position:absolute;width:26px;height:26px;border:3px solid #2fb8a6}
.aim .c1{top:0;left:0;border-right:0;border-bottom:0}.aim .c2{top:0;right:0;border-left:0;border-bottom:0}
.aim .c3{bottom:0;left:0;border-right:0;border-top:0}.aim .c4{bottom:0;right:0;border-left:0;border-top:0}
.aim .line{position:absolute;left:6%;right:6%;height:2px;background:#2fb8a6;top:0;
  animation:sweep 2.2s ease-in-out infinite alternate}
@keyframes sweep{from{top:2%}to{top:96%}}
#scanHint{position:relative;color:#e8eef3;font-size:13px;margin-top:18px;padding:0 18px;text-align:center;min-height:1.4em}
.bar{position:absolute;left:0;right:0;bottom:calc(26px + env(safe-area-inset-bottom));display:flex;gap:12px;justify-content:center}
.bar button{background:rgba(255,255,255,.16);color:#fff;border:1px solid rgba(255,255,255,.28);
  border-radius:22px;padding:10px 20px;font-size:14px}
.hide{display:none}
)CSS";

// Reads a QR code from the camera or a photo and goes to its address. gen grows on every close and
// each opening keeps its value in mine, so a camera grant that comes after a close is dropped and
// its stream stopped; otherwise the camera would stay on. loadLib gathers callbacks while the
// library loads and remembers a failure until the page is reloaded. Frames are scaled to 320 wide
// (1280x720 becomes 320x180), and the next is timed only after the last was decoded, so slow
// phones do not pile up work.
const char* SCAN_CODE = R"JS(
(function () {
  var $ = function (id) { return document.getElementById(id); };
  var ov = $('scanOv'), video = $('scanVideo'), hintEl = $('scanHint'), canvas = $('scanCanvas');
  var photoIn = $('scanPhotoIn');
  var tr = function (k) {
    try {
      if (typeof window.__QWT === 'function') { var v = window.__QWT(k); if (v) return v; }
      return k;
    } catch (e) { return k; }
  };
  var hint = function (k) { hintEl.textContent = tr(k); };
  var MISSING = '缺少扫码组件，请刷新页面后重试';
  var NOCAM = '这台浏览器不支持网页取景，请点「拍照识别」';
  var FOREIGN = '这不是 MERIDOKA 的二维码，请对准电脑窗口上的那个码';
  var stream = null, running = false, starting = false, timer = null, shown = false, gen = 0;
  var lib = 0, waiting = [];  // lib: 0 not tried, 1 loaded, 2 failed (kept for the page's life)

  var loadLib = function (cb) {
    if (typeof window.jsQR === 'function') { lib = 1; cb(true); return; }
    if (lib !== 0) { cb(false); return; }
    waiting.push(cb);
    if (waiting.length > 1) return;
    var done = function (ok) {
      lib = ok ? 1 : 2;
      var w = waiting; waiting = [];
      w.forEach(function (f) { try { f(ok); } catch (e) {} });
    };
    var s = document.createElement('script');
    s.src = '/jsqr.js';
    s.onload = function () { done(typeof window.jsQR === 'function'); };
    s.onerror = function () { done(false); };
    document.head.appendChild(s);
  };

  var acceptable = function (text) {
    var t = String(text).trim(), u = null;
    try { u = new URL(t); } catch (e) { u = null; }
    if (!u || (u.protocol !== 'http:' && u.protocol !== 'https:')) return null;
    if (u.pathname.indexOf('/s/') < 0 && u.pathname.indexOf('/g/') < 0) return null;
    return t;
  };
  var go = function (t) {
    closeScan();
    setTimeout(function () { location.href = t; }, 200);
  };

  var stopStream = function (s) {
    try { s.getTracks().forEach(function (k) { k.stop(); }); } catch (e) {}
  };
  var closeScan = function () {
    shown = false; running = false; gen++;
    if (timer) { clearTimeout(timer); timer = null; }
    if (stream) { stopStream(stream); stream = null; }
    try { video.srcObject = null; } catch (e) {}
    ov.classList.remove('open');
  };

  var frame = function () {
    timer = null;
    if (!running) return;
    try {
      var vw = video.videoWidth, vh = video.videoHeight;
      if (vw && vh) {
        var w = 320, h = Math.max(1, Math.round(vh * 320 / vw));
        if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
        var ctx = canvas.getContext('2d');
        ctx.drawImage(video, 0, 0, w, h);
        var r = window.jsQR(ctx.getImageData(0, 0, w, h).data, w, h, { inversionAttempts: 'dontInvert' });
        if (r && r.data) {
          var t = acceptable(r.data);
          if (t !== null) { go(t); return; }
          hint(FOREIGN);
        }
      }
    } catch (e) {}
    if (running) timer = setTimeout(frame, 140);
  };

  var startCamera = function () {
    if (running || starting) return;
    var md = navigator.mediaDevices;
    if (!md || typeof md.getUserMedia !== 'function') { hint(NOCAM); return; }
    hint('正在打开摄像头…');
    starting = true;
    var mine = gen;
    var req;
    try {
      req = md.getUserMedia({ audio: false, video: { facingMode: { ideal: 'environment' },
                                                     width: { ideal: 1280 }, height: { ideal: 720 } } });
    } catch (e) { starting = false; hint(NOCAM); return; }
    Promise.resolve(req).then(function (s) {
      starting = false;
      if (!shown || mine !== gen) { stopStream(s); return; }
      stream = s; running = true;
      video.srcObject = s;
      try { var p = video.play(); if (p && p.catch) p.catch(function () {}); } catch (e) {}
      hint('把电脑窗口上的二维码放进框内');
      frame();
    }, function () {
      starting = false;
      if (mine === gen) hint(NOCAM);
    });
  };

  var openScan = function () {
    shown = true;
    ov.classList.add('open');
    var mine = gen;
    loadLib(function (ok) {
      if (!ok) { hint(MISSING); return; }
      if (shown && mine === gen) startCamera();
    });
  };

  $('scanLoginBtn').addEventListener('click', function () {
    try {
      if (window.QWNative && typeof window.QWNative.openScanPage === 'function') {
        window.QWNative.openScanPage();
        return;
      }
    } catch (e) {}
    openScan();
  });
  $('scanCloseBtn').addEventListener('click', closeScan);
  $('scanPhotoBtn').addEventListener('click', function () {
    try { photoIn.value = ''; } catch (e) {}
    photoIn.click();
  });
  photoIn.addEventListener('change', function () {
    var f = photoIn.files && photoIn.files[0];
    if (!f) return;
    hint('正在识别照片…');
    loadLib(function (ok) {
      if (!ok) { hint(MISSING); return; }
      var unreadable = function () { hint('照片里没识别到二维码，可再点「拍照识别」'); };
      var rd = new FileReader();
      rd.onerror = unreadable;
      rd.onload = function () {
        var im = new Image();
        im.onerror = unreadable;
        im.onload = function () {
          try {
            var iw = im.width || 800, ih = im.height || 600;
            var w = Math.min(iw, 1000), h = Math.max(1, Math.round(ih * w / iw));
            canvas.width = w; canvas.height = h;
            var ctx = canvas.getContext('2d');
            ctx.drawImage(im, 0, 0, w, h);
            var r = window.jsQR(ctx.getImageData(0, 0, w, h).data, w, h, { inversionAttempts: 'attemptBoth' });
            var t = r && r.data ? acceptable(r.data) : null;
            if (t !== null) { go(t); return; }
          } catch (e) {}
          hint('照片里没有 MERIDOKA 的二维码，可再点「拍照识别」');
        };
        im.src = rd.result;
      };
      try { rd.readAsDataURL(f); } catch (e) { unreadable(); }
    });
  });
})();
)JS";

// The code form, sent from the page itself so that a lock-out can say how long it lasts: the
// answer's Retry-After is counted down and the button waits with it. Without fetch the plain
// form posts as usual.
const char* LOCKOUT_CODE = R"JS(
(function () {
  var form = document.querySelector('form[action="/pair"]');
  var err = document.getElementById('err'), wait = document.getElementById('wait');
  if (!form || !err || !wait || !window.fetch || typeof URLSearchParams !== 'function') return;
  var go = form.querySelector('[type=submit]');
  var tr = function (k, n) {
    var v = k;
    try { if (typeof window.__QWT === 'function') v = window.__QWT(k) || k; } catch (e) { v = k; }
    return String(v).split('{n}').join(String(n));
  };
  var timer = null, until = 0;
  var tick = function () {
    var left = Math.ceil((until - Date.now()) / 1000);
    if (left <= 0) {
      clearInterval(timer); timer = null;
      wait.textContent = ''; err.textContent = ''; go.disabled = false;
      return;
    }
    var t = tr('{n} 秒后可再试一次', left);
    if (wait.textContent !== t) wait.textContent = t;
  };
  var lockOut = function (secs) {
    until = Date.now() + secs * 1000;
    go.disabled = true;
    err.textContent = tr('尝试次数过多，请稍后再试');
    if (timer) clearInterval(timer);
    timer = setInterval(tick, 500);
    tick();
  };
  var errorOf = function (html) {
    try {
      var e = new DOMParser().parseFromString(html, 'text/html').getElementById('err');
      return e ? (e.textContent || '').trim() : '';
    } catch (x) { return ''; }
  };
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    if (timer) return;
    var body = new URLSearchParams();
    body.set('code', (form.elements.code && form.elements.code.value) || '');
    go.disabled = true;
    fetch('/pair', { method: 'POST', body: body, credentials: 'same-origin', cache: 'no-store' }).then(function (r) {
      if (r.status === 429) {
        var s = parseInt(r.headers.get('Retry-After') || '', 10);
        lockOut(s > 0 ? s : 60);
        return;
      }
      if (r.ok) { location.href = '/'; return; }
      return r.text().then(function (html) {
        go.disabled = false;
        err.textContent = tr(errorOf(html) || '配对码不正确，请对照电脑端窗口重试');
      });
    }, function () { go.disabled = false; form.submit(); });
  });
})();
)JS";

// The scripts come last, since they look their elements up the moment they run, and the
// translation script leads so that __QWT stands when the other two ask for it. The ids here are
// used by the scripts: a button SCAN_CODE cannot find would make its addEventListener call throw.
std::string make_pair_html() {
  std::string h;
  h += "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">";
  h += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  h += marked("title", "配对接入 · MERIDOKA");
  h += "<style>";
  h += PAIR_CSS;
  h += "</style></head><body>\n<div class=\"card\">";
  h += "<div class=\"logo\">传</div>";
  h += marked("h1", "连接电脑");
  h += marked("p", "用手机相机 / 微信扫电脑窗口上的二维码即可直接进入<br>扫码不可用时，输入电脑窗口显示的 6 位备用码",
              "class=\"sub\"");
  // A plain form that works without scripts; LOCKOUT_CODE finds it by this action and reads the
  // code field by name, so a change to either needs one there.
  h += "<form method=\"post\" action=\"/pair\">";
  // The JSON maps an attribute to its translation key; it goes through attr because its own double
  // quotes would end the attribute.
  h += "<input name=\"code\" inputmode=\"numeric\" autocomplete=\"off\" maxlength=\"6\" "
       "placeholder=\"或输入 6 位码\" data-i18n-attrs=\"" +
       attr(R"({"placeholder": "或输入 6 位码"})") + "\">";
  h += marked("button", "连接电脑", "class=\"btn go\" type=\"submit\"");
  h += "</form>";
  h += marked("button", "扫描电脑端二维码登录", "class=\"btn scan\" type=\"button\" id=\"scanLoginBtn\"");
  // Shared by three users: pair_page fills the mark, the i18n script translates the element's
  // whole text, and the lock-out script writes to it and also reads it by id out of the page a
  // refused post answers with. The error must therefore be its only content, and the mark must
  // occur nowhere else in the page, as every occurrence is replaced.
  h += "<div class=\"err\" id=\"err\" aria-live=\"polite\" data-i18n-self>__ERR__</div>";
  // A countdown: read on request, not announced each second.
  h += "<div class=\"wait\" id=\"wait\" role=\"timer\"></div>";
  h += "</div>\n";
  // Without playsinline, iPhones may play the video full screen over the frame and buttons; muted
  // lets it start without a tap. The aim box is only drawing: the decoder gets the whole picture.
  h += "<div id=\"scanOv\" role=\"dialog\" aria-modal=\"true\">"
       "<video id=\"scanVideo\" playsinline autoplay muted></video>"
       "<div class=\"aim\"><i class=\"c1\"></i><i class=\"c2\"></i><i class=\"c3\"></i>"
       "<i class=\"c4\"></i><div class=\"line\"></div></div>"
       "<div id=\"scanHint\"></div><div class=\"bar\">";
  // The way in for browsers without camera access, which is granted only to secure pages: the
  // button clicks the hidden file input, whose value is cleared first so that the same photo
  // chosen twice still fires change.
  h += marked("button", "拍照识别", "type=\"button\" id=\"scanPhotoBtn\"");
  h += marked("button", "取消", "type=\"button\" id=\"scanCloseBtn\"");
  // One hidden canvas serves both camera frames and photos, each setting its size before drawing.
  // A photo is scaled to at most 1000 wide: 4000x3000 is read at 1000x750.
  h += "</div><canvas id=\"scanCanvas\" class=\"hide\"></canvas>"
       "<input id=\"scanPhotoIn\" class=\"hide\" type=\"file\" accept=\"image/*\" capture=\"environment\">"
       "</div>\n<script>\n";
  h += PAGE_I18N_JS();
  h += SCAN_CODE;
  // Returns quietly when an element or fetch is missing, which leaves the plain form post working.
  // A 429 without a positive Retry-After counts as 60 seconds. The end is kept as a clock time,
  // not a count of ticks, so a tab whose timers were paused shows the right rest: 30 seconds of
  // which 12 have passed gives 18.
  h += LOCKOUT_CODE;
  h += "</script>\n</body></html>\n";
  return h;
}

const char* GRAB_CSS = R"CSS(
*{box-sizing:border-box}
body{margin:0;min-height:100vh;background:#f4f6f8;color:#1b2430;padding:18px;
  font-family:-apple-system,BlinkMacSystemFont,"PingFang SC","Microsoft YaHei","Noto Sans CJK SC",sans-serif}
.card{background:#fff;border:1px solid #e6eaef;border-radius:20px;max-width:440px;margin:0 auto;
  padding:22px 18px 18px;box-shadow:0 10px 30px rgba(27,36,48,.07)}
.ic{width:46px;height:46px;border-radius:14px;margin:0 auto 10px;display:grid;place-items:center;
  background:linear-gradient(135deg,#2fb8a6,#2f8fd8);color:#fff;font-weight:700;font-size:22px}
h1{font-size:17px;text-align:center;margin:0 0 4px}
.sub{font-size:12.5px;color:#6b7887;text-align:center;margin:0 0 14px;line-height:1.6}
.row{display:flex;align-items:center;gap:10px;width:100%;text-decoration:none;color:#1b2430;
  background:#f7fbfa;border:1px solid #d8efe8;border-radius:12px;padding:11px 12px;margin-bottom:8px}
.nm{flex:1;font-weight:700;font-size:13.5px;word-break:break-all}
.sz{font-size:11.5px;color:#6b7887;white-space:nowrap}
.arw{width:26px;height:26px;border-radius:50%;display:grid;place-items:center;flex:none;color:#fff;
  background:linear-gradient(135deg,#2fb8a6,#25a596);font-weight:700}
.tip{font-size:12px;color:#8a6520;background:#fff8ec;border:1px solid #f5e1bd;border-radius:12px;
  padding:10px 12px;margin:12px 0;line-height:1.6}
.tip b{color:#7a5510}
.home{display:block;width:100%;text-align:center;background:#1b2430;color:#fff;font-size:14px;
  font-weight:700;text-decoration:none;border-radius:12px;padding:12px}
)CSS";

// Added after GRAB_CSS for the wx page only. Two figures of 50% less 4px and the 8px gap make
// exactly one full row.
const char* WX_EXTRA_CSS = R"CSS(
.hint{font-size:12.5px;color:#2f7d6d;background:#f0faf7;border:1px solid #cdece3;border-radius:12px;
  padding:9px 12px;margin:0 0 10px;text-align:center}
.hint b{color:#1f6b5c}
.grid{display:flex;flex-wrap:wrap;gap:8px;margin-bottom:12px}
.fig{width:calc(50% - 4px);min-width:120px;margin:0}
.fig img{display:block;width:100%;height:132px;object-fit:cover;border-radius:12px;background:#eef2f5;
  border:1px solid #e2e9ef}
.fig figcaption{font-size:11px;color:#6b7887;text-align:center;margin-top:4px;white-space:nowrap;
  overflow:hidden;text-overflow:ellipsis}
)CSS";

bool is_image(const std::string& name) {
  auto dot = name.rfind('.');
  // "Photo.JPG" is looked up as "jpg". A name without a dot is itself taken as the extension, so a
  // file called "png" is checked as one.
  std::string ext = base::ascii_lower(dot == std::string::npos ? name : name.substr(dot + 1));
  return store::IMG_EXT.count(ext) > 0;
}

// An absent size or one that is not a number counts as 0, as asking a string for a double would
// throw. A double holds whole byte counts exactly up to 2 to the 53rd.
double size_of(const Json& it) {
  auto f = it.find("size");
  if (f == it.end() || !f->is_number()) return 0;
  return f->get<double>();
}

// Name, size and link are escaped here, so callers pass them raw. The class row is also the hook
// by which grab_html's script finds the first link.
std::string row_html(const Json& it, const std::string& href) {
  return "<a class=\"row\" href=\"" + attr(href) + "\"><span class=\"nm\">" +
         esc_html(text_field(it, "name")) + "</span><span class=\"sz\">" +
         esc_html(store::human(size_of(it))) + "</span><span class=\"arw\">↓</span></a>";
}

// The key keeps its {n} for the lookup, while the visible text already has the number, so it reads
// right without scripts too. The args, {"n": 3} for three files, stand in single quotes and hold
// nothing but a number, so they need no escaping.
std::string counted(std::string_view tag, std::string_view key, std::size_t n) {
  std::string num = std::to_string(n);
  return "<" + std::string(tag) + " data-i18n=\"" + attr(key) + "\" data-i18n-args='{\"n\": " + num +
         "}'>" + base::replace_all(key, "{n}", num) + "</" + std::string(tag) + ">";
}

}  // namespace

const std::string& PAGE_I18N_JS() {
  // A local static is built once, on the first call, even when several threads ask together, and
  // the reference stays good while the program runs.
  static const std::string js = make_i18n_js();
  return js;
}

const std::string& PAIR_HTML() {
  // The first call also builds the i18n script, as make_pair_html asks for it. The text still
  // holds the __ERR__ mark, which pair_page replaces.
  static const std::string html = make_pair_html();
  return html;
}

std::string pair_page(std::string_view error_text) {
  // Escaped because the text lands in markup. An empty error leaves an empty element, which the
  // i18n script skips.
  return base::replace_all(PAIR_HTML(), "__ERR__", esc_html(error_text));
}

std::string grab_html(const Json& pend, bool wx, std::string_view tok) {
  // Anything but an array gives an empty list and a page that counts 0 files.
  const Json list = pend.is_array() ? pend : Json::array();
  const std::size_t n = list.size();
  // The token goes in unquoted, so it may hold only characters that stand for themselves in a
  // query. An empty one leaves the links without k.
  const std::string k = tok.empty() ? std::string() : "?k=" + std::string(tok);
  std::string rows, figs;
  for (const Json& it : list) {
    const std::string id = text_field(it, "id"), name = text_field(it, "name");
    if (wx) {
      // k can be appended with its own "?" because wxd_path returns a bare path.
      rows += row_html(it, wxd_path(it) + k);
      if (is_image(name)) {
        figs += "<figure class=\"fig\"><img src=\"" + attr(file_url(id, name, tok, false)) +
                "\" alt=\"\"><figcaption>" + esc_html(name) + "</figcaption></figure>";
      }
    } else {
      rows += row_html(it, file_url(id, name, tok, true));
    }
  }
  std::string h = "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                  "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                  "<title>接收文件 · MERIDOKA</title><style>";
  h += GRAB_CSS;
  if (wx) h += WX_EXTRA_CSS;
  h += "</style></head><body>\n<div class=\"card\"><div class=\"ic\">↓</div>";
  if (wx) {
    h += counted("h1", "电脑发来 {n} 个文件", n);
    h += marked("p", "点下面的文件即可下载到手机<br>（会跳到浏览器直接下载）", "class=\"sub\"");
    if (!figs.empty()) {
      h += marked("div", "图片可直接长按 → <b>保存图片</b>，更快", "class=\"hint\"");
      h += "<div class=\"grid\">" + figs + "</div>";
    }
    h += rows;
    h += marked("div",
                "点文件后会跳到浏览器直接下载，文件保存在手机的 <b>「下载 / Download」文件夹</b>，不会再有任何网页中转。<br>微信第一次会弹一次它自己的「在浏览器打开」确认，点<b>允许</b>即可。",
                "class=\"tip\"");
    h += marked("a", "打开传文件页面（手机 → 电脑）", "class=\"home\" href=\"/\"");
    h += "</div>\n";
  } else {
    h += counted("h1", "正在接收 {n} 个文件", n);
    h += marked("p", "马上自动开始下载，不用点任何按钮", "class=\"sub\"");
    h += rows;
    h += marked("div", "下载的文件会出现在手机的<b>「下载 / Download」文件夹</b>里。", "class=\"tip\"");
    h += marked("a", "打开传文件页面（手机 → 电脑）", "class=\"home\" href=\"/\"");
    // Only the first row is followed by itself, after 650 ms; further files need a tap. With no
    // files querySelector gives null and nothing happens.
    h += "</div>\n<script>setTimeout(function () { var r = document.querySelector('.row');"
         " if (r) location.href = r.href; }, 650);</script>\n";
  }
  h += "<script>\n" + PAGE_I18N_JS() + "</script>\n</body></html>\n";
  return h;
}

std::string _mod_off_html(std::string_view which) {
  std::string name;
  // Known keys are shown under their Chinese names; another value is shown as given, which is why
  // the name is escaped before it goes in twice below. The page carries no translation script, so
  // its text stays Chinese.
  if (which == "send") name = "发送到手机";
  else if (which == "recv") name = "来自手机";
  else if (which == "text") name = "文字传送";
  else name = std::string(which);
  name = esc_html(name);
  return "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<title>模块未开启</title><style>"
         "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f4f6f8;"
         "color:#1b2430;font-family:-apple-system,\"PingFang SC\",\"Microsoft YaHei\",sans-serif;padding:18px}"
         ".c{background:#fff;border-radius:18px;width:360px;max-width:90vw;padding:24px 20px;"
         "box-shadow:0 10px 30px rgba(27,36,48,.08);text-align:center}"
         "h1{font-size:17px;margin:0 0 10px}p{font-size:13px;color:#6b7887;line-height:1.7;margin:0}"
         "</style></head><body><div class=\"c\"><h1>电脑端未开启「" +
         name + "」</h1><p>请让电脑上的人打开 MERIDOKA → 菜单 → 设置 → 模块，勾选「" + name +
         "」后再试。</p></div></body></html>\n";
}

}  // namespace meridoka::pages
