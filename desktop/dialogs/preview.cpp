// The preview window and opening files.
#include "desktop/dialogs/preview.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "backend/phones/devices.h"
#include "base/app_log.h"
#include "base/record.h"
#include "base/text.h"
#include "desktop/dialogs/risky_queue.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/row_text.h"
#include "desktop/toolkit/row_wrap.h"
#include "desktop/toolkit/shapes.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/device_label.h"
#include "desktop/window/queue.h"
#include "i18n/t.h"
#include "platform/services/file_manager.h"
#include "platform/services/thumbnails.h"
#include "platform/shell.h"

namespace meridoka::dialogs {
namespace {
using namespace toolkit;
namespace fs = std::filesystem;

// Tk reads a two-element list given to -padx or -pady as separate amounts: left then right, or top
// then bottom.
Obj pair_of(int a, int b) { return Obj::list(std::vector<Obj>{Obj::integer(a), Obj::integer(b)}); }

using base::text_of;

// Gives 0 for a record that is not an object, a missing key or a value of another type, so callers
// cannot tell a stored 0 from an absent one.
double number_of(const Json& rec, const char* key) {
  if (!rec.is_object()) return 0;
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// Rounds toward minus infinity, where plain C++ division rounds toward zero: -5 by 2 gives -((5 +
// 1) / 2) = -3, not -2. The divisor must be positive.
int floordiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The error_code overload keeps a failed lookup from throwing; a path that cannot be examined
// counts as absent.
bool exists_now(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

// An empty file gives an empty string; nullopt is kept for a file that cannot be opened or a
// stream that went bad while reading.
std::optional<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// The thumbnail of a previewed image is made on a worker thread of its own, which hands it back
// through a queue that a timer of the drawing drains every THUMB_POLL_MS: the Tk thread never
// waits for it, and the preview is built from its own copy of the item once it has come.
constexpr int THUMB_POLL_MS = 30;

// A thumbnail handed back: its temporary file goes with it, once the preview has read it or when
// the preview is never built (its drawing went first).
struct Thumb {
  // Stays unset when making the thumbnail threw; the Thumb is still handed over, so the waiting
  // side gets an answer either way.
  std::optional<fs::path> path;
  Thumb() = default;
  // With copying deleted, a single Thumb answers for the temporary file, so it cannot be removed
  // twice or while another copy still needs it.
  Thumb(const Thumb&) = delete;
  Thumb& operator=(const Thumb&) = delete;
  ~Thumb() {
    if (path && !path->empty()) platform::remove_thumbnail(*path);
  }
};
using ThumbQueue = window::SafeQueue<std::unique_ptr<Thumb>>;

void show_preview(const DrawingParts& c, const Json& it, const std::optional<fs::path>& tpath);

// Looks once without blocking and, if nothing has come, arms a one-shot timer that calls it again.
// The timer holds copies of c, q and it, because the caller's references are gone by the time it
// fires.
void await_thumbnail(const DrawingParts& c, const std::shared_ptr<ThumbQueue>& q, const Json& it) {
  if (auto t = q->get_nowait()) {
    // Kept in a local until show_preview returns: the file behind thumb->path is deleted when this
    // goes out of scope, and show_preview reads it before that.
    std::unique_ptr<Thumb> thumb = std::move(*t);
    show_preview(c, it, thumb->path);
    return;
  }
  c.after(THUMB_POLL_MS, [c, q, it] { await_thumbnail(c, q, it); });
}

}  // namespace

void open_with(const fs::path& path, bool folder) {
  try {
    if (folder) {
      platform::show_in_folder(path);
    } else {
      (void)platform::open_path(path);
    }
  } catch (...) {
    base::log_caught("opening the previewed file");
  }
}

// The lower limits are raw pixels and win over the screen limits. Where px(n) equals n, a
// 1920x1080 screen gives 440x350, while a 400x400 one gives 280 wide and max(160, 100) = 160 high.
PreviewBox thumb_box(int sw, int sh) {
  return {std::max(200, std::min(px(440), sw - px(120))), std::max(160, std::min(px(350), sh - px(300)))};
}

// A negative x comes out as "+-5", which Tk takes as 5 pixels beyond the left edge of the screen;
// "-5" alone would count from the right edge.
std::string PreviewGeometry::text() const {
  return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

// Where px(n) equals n, a 440x350 thumbnail on a 1920x1080 screen gives a 474x500 window at
// 723,290; with a warning it grows to 546 high and y moves up to 267.
PreviewGeometry preview_geometry(PreviewKind kind, int sw, int sh, int img_w, int img_h, bool warned) {
  PreviewGeometry g;
  switch (kind) {
    case PreviewKind::text: g.w = px(520), g.h = px(410); break;
    case PreviewKind::image: g.w = img_w + px(34), g.h = img_h + px(150); break;
    case PreviewKind::other: g.w = px(460), g.h = px(340); break;
  }
  g.w = std::min(g.w, sw - px(60));
  g.h = std::min(g.h, sh - px(80));
  // The minimum is applied after the screen limit, so on a very small screen the window keeps its
  // minimum width even if that is wider than the screen.
  g.w = std::max(g.w, px(360));
  g.h = std::max(g.h, px(240));
  // Added after the minimum and limited by the screen again, so on a very low screen a warned
  // window can end below px(240).
  if (warned) g.h = std::min(g.h + px(46), sh - px(60));
  g.x = floordiv(sw - g.w, 2);
  // Unlike x, y is held at 0 or more, which keeps the title bar from starting above the top of the
  // screen.
  g.y = std::max(0, floordiv(sh - g.h, 2));
  return g;
}

std::string preview_origin(const Json& it) {
  std::string src = base::trimmed(text_of(it, "dev"));
  std::string did = text_of(it, "devid");
  // The id is looked up only when the item's own phone name is blank after trimming; a lookup that
  // throws counts as no name and falls through to the sender.
  if (src.empty() && !did.empty()) {
    try {
      src = base::trimmed(phones::device_name(did));
    } catch (...) {
      src.clear();
    }
  }
  if (src.empty()) {
    if (it.is_object() && it.contains("sender") && it["sender"].is_string()) {
      src = it["sender"].get<std::string>();
    } else {
      src = "手机";
    }
  }
  // A phone names itself: its name is shown escaped, as the header shows it.
  return window::escape_label(src);
}

std::string preview_meta(const Json& it) {
  bool is_text = text_of(it, "kind") == "text";
  std::string meta = is_text ? i18n::t("文字消息") : human(number_of(it, "size"));
  double ts = number_of(it, "ts");
  // An item without a time is shown as if it had arrived just now, rather than at the start of the
  // epoch.
  if (ts == 0) ts = static_cast<double>(std::time(nullptr));
  std::string line = i18n::t("{meta} · {when} · 来自 {src}");
  line = base::replace_all(line, "{meta}", meta);
  line = base::replace_all(line, "{when}", ago(ts));
  // The source goes in last because it may be a name chosen on the phone: a name containing
  // "{when}" is then left as it is instead of being filled in.
  line = base::replace_all(line, "{src}", preview_origin(it));
  return line;
}

void preview_item(const DrawingParts& c, Json it) {
  fs::path p = c.item_path(it);
  bool is_text_msg = text_of(it, "kind") == "text";
  // The cheap checks come first, and the file is examined as an image only once it is known to
  // exist. Anything that fails here is shown at once without a worker.
  bool is_img = !is_text_msg && !p.empty() && exists_now(p) && platform::thumbnails_available() &&
                platform::is_image(p);
  if (!is_img) {
    show_preview(c, it, std::nullopt);
    return;
  }
  // The screen is measured here, on the Tk thread, so the worker receives plain numbers and makes
  // no Tk call.
  PreviewBox box = thumb_box(static_cast<int>(winfo_int("screenwidth", c.root)),
                             static_cast<int>(winfo_int("screenheight", c.root)));
  // Shared by the detached worker and the polling timer, so the queue lives until the later of the
  // two lets go, even if the drawing disappears first.
  auto q = std::make_shared<ThumbQueue>();
  std::thread([q, p, box] {
    auto t = std::make_unique<Thumb>();
    // A failure leaves the path unset, and the preview is then built without an image. An
    // exception leaving the thread function would end the whole program, hence the catch-all here
    // and around the hand-over.
    try {
      t->path = platform::thumbnail(p, box.box_w, box.box_h);
    } catch (...) {
      base::log_caught("making the preview's thumbnail");
    }
    try {
      q->put(std::move(t));
    } catch (...) {
      base::log_caught("handing back the preview's thumbnail");
    }
  }).detach();
  await_thumbnail(c, q, it);
}

namespace {

void show_preview(const DrawingParts& c, const Json& it, const std::optional<fs::path>& tpath) {
  const std::string root = c.root;
  std::string name = item_name(it);
  std::string ps = c.item_path(it);
  fs::path p = ps;
  bool is_text_msg = text_of(it, "kind") == "text";
  // An empty path for a text message keeps the file buttons out of the footer.
  if (is_text_msg) p.clear();
  int sw2 = static_cast<int>(winfo_int("screenwidth", root));
  int sh2 = static_cast<int>(winfo_int("screenheight", root));
  // The image lives as long as the window's image label.
  auto img = std::make_shared<std::optional<Image>>();
  int img_w = 0, img_h = 0;

  // The thumbnail, when one was made; its file goes with its Thumb.
  if (tpath && !tpath->empty()) {
    // A thumbnail that cannot be read or decoded leaves img empty, so the window falls back to the
    // "other" layout instead of failing.
    try {
      auto data = read_all(*tpath);
      if (data) {
        auto photo = tk_photo_from_png(*data);
        if (photo) {
          img_w = photo->width();
          img_h = photo->height();
          *img = std::move(photo);
        }
      }
    } catch (...) {
      img->reset();
    }
  }
  // Chosen by what was really loaded, not by the file's type: an image file without a usable
  // thumbnail counts as other.
  PreviewKind kind = is_text_msg ? PreviewKind::text : (*img ? PreviewKind::image : PreviewKind::other);

  // Warning lines, and whether opening asks first: a risky file always asks.
  bool risky = !is_text_msg && is_risky_item(it);
  std::vector<std::string> rl;
  // Lines exist only when the record carries "risk"; a risky item without it shows no warning, yet
  // opening it still asks.
  if (risky && it.is_object() && it.contains("risk")) rl = risk_lines(it["risk"]);
  PreviewGeometry g = preview_geometry(kind, sw2, sh2, img_w, img_h, !rl.empty());

  std::string win = new_path(root, "preview");
  create("toplevel", win);
  // Hidden while it is titled, sized and placed, so it does not flash up at a default position
  // first.
  call({"wm", "withdraw", win});
  call({"wm", "title", win, i18n::t("预览 · ") + short_text(name, 40)});
  apply_win_icon(win);
  configure(win, {{"bg", CARD}});
  call({"wm", "resizable", win, 0, 0});
  call({"wm", "geometry", win, g.text()});
  try {
    // Tk hides a transient window along with its master, so tying the preview to a withdrawn root
    // would keep it from appearing.
    if (call({"wm", "state", root}) != "withdrawn") call({"wm", "transient", win, root});
  } catch (...) {
    // A root whose state cannot be read leaves the preview a window of its own.
  }
  keep_in_work_area(win);
  try {
    call({"wm", "deiconify", win});
    call({"raise", win});
  } catch (...) {
    base::log_caught("showing the preview");
  }
  try {
    call({"wm", "attributes", win, "-topmost", 1});
    c.flash_topmost(win, 900);
  } catch (...) {
    base::log_caught("raising the preview");
  }
  // This callback holds the last reference to the image once the function returns. Without it the
  // Tk image would be freed here and the label would go blank.
  on_destroy(win, [img] { img->reset(); });

  // Header.
  std::string head = new_path(win, "head");
  create("frame", head, {{"bg", CARD}});
  call({"pack", head, "-fill", "x", "-padx", px(16), "-pady", pair_of(px(14), px(6))});
  std::string name_lbl = new_path(head, "name");
  create("label", name_lbl, {{"text", short_text(name, 34)}, {"bg", CARD}, {"fg", INK}, {"font", font(12, true)},
                             {"anchor", "w"}, {"justify", "left"}, {"wraplength", g.w - px(40)}});
  call({"pack", name_lbl, "-anchor", "w"});
  std::string meta_lbl = new_path(head, "meta");
  create("label", meta_lbl, {{"text", preview_meta(it)}, {"bg", CARD}, {"fg", MUTED}, {"font", font(9)}});
  call({"pack", meta_lbl, "-anchor", "w", "-pady", pair_of(px(3), 0)});
  if (!rl.empty()) {
    // At most the first two risk lines are shown, which keeps the label near the extra height the
    // geometry reserved for it.
    std::string warn_text = "⚠ " + rl[0] + (rl.size() > 1 ? " " + rl[1] : "");
    bool danger = stored_risk_level(it) == "danger";
    std::string warn_lbl = new_path(head, "warn");
    create("label", warn_lbl, {{"text", warn_text}, {"bg", CARD}, {"fg", danger ? ERR : WARN}, {"font", font(9)},
                               {"wraplength", g.w - px(40)}, {"justify", "left"}, {"anchor", "w"}});
    call({"pack", warn_lbl, "-anchor", "w", "-pady", pair_of(px(5), 0)});
  }

  // Body.
  std::string box = new_path(win, "box");
  create("frame", box, {{"bg", BG}, {"highlightthickness", 1}, {"highlightbackground", LINE}});
  call({"pack", box, "-fill", "both", "-expand", 1, "-padx", px(16), "-pady", pair_of(px(2), px(6))});
  if (kind == PreviewKind::text) {
    std::string sb = new_path(box, "sb");
    create("scrollbar", sb, {{"orient", "vertical"}, {"width", px(13)}});
    // Packed before the text widget, so the scrollbar gets its width first and the text takes the
    // rest.
    call({"pack", sb, "-side", "right", "-fill", "y"});
    std::string txt = mktext(box, {{"bg", CARD}, {"fg", INK}, {"font", font(10)}, {"bd", 0}, {"relief", "flat"},
                       {"wrap", "word"}, {"padx", px(12)}, {"pady", px(10)}, {"highlightthickness", 0},
                       {"yscrollcommand", Obj::list(std::vector<std::string>{sb, "set"})}});
    // The two widgets refer to each other, so the scrollbar's command can be set only now that the
    // text widget's path exists.
    configure(sb, {{"command", Obj::list(std::vector<std::string>{txt, "yview"})}});
    call({"pack", txt, "-fill", "both", "-expand", 1});
    call({txt, "insert", "1.0", text_of(it, "text")});
    // Disabled only after the insert, because a disabled Tk text widget ignores insertions from
    // code as well as from the keyboard.
    configure(txt, {{"state", "disabled"}});
  } else if (kind == PreviewKind::image) {
    std::string lbl = new_path(box, "img");
    create("label", lbl, {{"image", (*img)->name()}, {"bg", BG}, {"bd", 0}});
    call({"pack", lbl, "-expand", 1});
  } else {
    std::string wrap = new_path(box, "wrap");
    create("frame", wrap, {{"bg", BG}});
    call({"pack", wrap, "-expand", 1});
    std::string icon = new_path(wrap, "icon");
    create("canvas", icon, {{"width", px(56)}, {"height", px(56)}, {"bg", BG}, {"highlightthickness", 0}});
    call({"pack", icon});
    round_rect(icon, 0, px(6), px(56), px(52), px(10), {{"fill", "#E7EEF5"}, {"outline", ""}});
    // The label is centred on the card, not on the canvas: the card spans 6 to 52 vertically, so
    // its middle is (6 + 52) / 2 = 29.
    call({icon, "create", "text", px(28), px(29), "-text", i18n::t("文件"), "-fill", "#7C8B9A", "-font",
          font(10, true)});
    std::string h1 = new_path(wrap, "h");
    create("label", h1, {{"text", i18n::t("这个格式没法在窗口里预览")}, {"bg", BG}, {"fg", MUTED}, {"font", font(10)}});
    call({"pack", h1, "-pady", pair_of(px(8), 0)});
    std::string h2 = new_path(wrap, "h");
    create("label", h2, {{"text", i18n::t("点下面的「用默认程序打开」即可查看")}, {"bg", BG}, {"fg", "#9AA8B6"},
                         {"font", font(9)}});
    call({"pack", h2, "-pady", pair_of(px(3), 0)});
  }

  // Footer: packed at the bottom ahead of the body, so that it always keeps its height and the
  // body (a long text scrolls) takes what is left.
  std::string foot = new_path(win, "foot");
  create("frame", foot, {{"bg", CARD}});
  call({"pack", foot, "-side", "bottom", "-fill", "x", "-padx", px(16), "-pady", pair_of(0, px(14)), "-before", box});
  // Buttons are packed from the right, so the first one made sits rightmost: close, then the
  // folder button, then open to its left.
  auto fbtn = [&](const std::string& text, Callback cmd, std::string_view bg, std::string_view fg, bool bold) {
    auto b = mkbtn(foot, {{"text", text}, {"command", std::move(cmd)}, {"bd", 0}, {"relief", "flat"}, {"bg", bg},
                          {"fg", fg}, {"activebackground", bg}, {"activeforeground", fg}, {"font", font(10, bold)},
                          {"cursor", "hand2"}, {"padx", px(10)}, {"pady", px(7)}, {"highlightbackground", LINE},
                          {"highlightthickness", 1}});
    call({"pack", b->path(), "-side", "right", "-padx", pair_of(px(6), 0)});
    return b;
  };
  auto close_btn = fbtn(i18n::t("关闭"), [win] { destroy(win); }, CARD, INK, false);
  // Checked once while the window is built; the footer does not change if the file goes or comes
  // back later.
  if (!p.empty() && exists_now(p)) {
    auto folder_btn = fbtn(i18n::t("打开所在文件夹"), [p] { open_with(p, true); }, CARD, INK, false);
    // Captures by value, since it runs on a click long after this function's locals are gone.
    auto _open_file = [p, win, risky] {
      if (risky) {
        std::string answer;
        try {
          answer = call({"tk_messageBox", "-type", "yesno", "-icon", "question", "-parent", win, "-title",
                         i18n::t("安全提示"), "-message", i18n::t("这个文件带有风险提示，确定要用默认程序打开吗？")});
        } catch (...) {
          // A question that could not be asked counts as a refusal, so a risky file is opened only
          // on an explicit yes.
          answer = "no";
        }
        if (answer != "yes") return;
      }
      open_with(p, false);
    };
    auto open_btn = fbtn(i18n::t("用默认程序打开"), _open_file, BLUE, "#FFFFFF", true);
    // Three long labels (some languages) do not fit in one row: the last one wraps.
    wrap_in_row(open_btn->path(), foot, {close_btn->path(), folder_btn->path()});
  } else if (!is_text_msg) {
    std::string gone = new_path(foot, "gone");
    create("label", gone, {{"text", i18n::t("文件已不在磁盘上")}, {"bg", CARD}, {"fg", WARN}, {"font", font(9)}});
    call({"pack", gone, "-side", "left"});
  }
  // Key events in child widgets also reach the bindings of their toplevel, so Escape works while
  // the text or a button has the focus.
  bind_event(win, "<Escape>", [win](Event&) { destroy(win); });
}

}  // namespace

}  // namespace meridoka::dialogs
