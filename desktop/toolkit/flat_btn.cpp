// Push buttons and text fields.
#include "desktop/toolkit/flat_btn.h"

#include "base/clock.h"
#include "desktop/toolkit/edit_menu.h"
#include "desktop/toolkit/style.h"

namespace meridoka::toolkit {

// Makes buttons and text fields, with the button kind chosen by one flag: a native widget, or a
// frame holding a label that is painted by hand. The flag is read when a widget is made, so it has
// to be set before the first one and a later change leaves existing widgets alone. The flat button
// keeps its colours, state and command in its own fields; pointer events and configure work on
// those fields and then repaint the label.
bool FORCE_FLATBTN = false;

// Only the exact text "1" switches it on; unset, empty or "true" all give false.
bool flatbtn_from_env() { return base::env("TALVERNIX_FLATBTN").value_or("") == "1"; }

void init_toolkit_values() {
  S = enable_dpi();
  FORCE_FLATBTN = flatbtn_from_env();
}

// ---------------------------------------------------------------- native

NativeButton::NativeButton(std::string_view parent, const Options& opts)
    : path_(new_path(parent, "btn")) {
  toolkit::create("button", path_, opts);
}

void NativeButton::configure(Options opts) { toolkit::configure(path_, opts); }

std::string NativeButton::cget(std::string_view option) const {
  return toolkit::cget(path_, option);
}

void NativeButton::invoke() { call({path_, "invoke"}); }

// ---------------------------------------------------------------- flat

namespace {
// A missing option and one given as none both yield the fallback.
std::string text_of(const Value* v, std::string_view fallback = {}) {
  if (!v || v->is_none()) return std::string(fallback);
  return v->str();
}
}  // namespace

std::shared_ptr<FlatBtn> FlatBtn::create(std::string_view parent, const Options& opts) {
  std::shared_ptr<FlatBtn> b(new FlatBtn());
  std::string bg = text_of(opts.get("bg"), CARD);
  std::string fg = text_of(opts.get("fg"), INK);
  // The ring defaults to the background, so a highlight border blends in unless the caller names a
  // colour. It serves for the focused and unfocused state alike.
  std::string ring = opts.value_or("highlightbackground", bg).str();
  Value cursor = opts.get("cursor") ? *opts.get("cursor") : Value("hand2");
  Value thickness = opts.get("highlightthickness") ? *opts.get("highlightthickness") : Value(0);
  b->path_ = new_path(parent, "flat");
  toolkit::create("frame", b->path_,
                  {{"bg", bg}, {"bd", 0}, {"relief", "flat"}, {"cursor", cursor},
                   {"highlightthickness", thickness}, {"highlightbackground", ring},
                   {"highlightcolor", ring}});
  b->_bg = bg;
  b->_fg = fg;
  b->_abg = opts.value_or("activebackground", bg).str();
  b->_afg = opts.value_or("activeforeground", fg).str();
  // Without a callback _cmd stays empty; the button still reacts to the pointer but a release runs
  // nothing.
  if (const Value* c = opts.get("command"); c && c->callback()) b->_cmd = *c->callback();
  b->_state = text_of(opts.get("state"), "normal");
  b->_lbl = b->path_ + ".lbl";
  Options label{{"text", opts.get("text") ? *opts.get("text") : Value("")},
                {"bg", bg},
                {"fg", fg},
                {"cursor", cursor},
                {"bd", 0},
                {"highlightthickness", 0},
                {"padx", opts.get("padx") ? *opts.get("padx") : Value(0)},
                {"pady", opts.get("pady") ? *opts.get("pady") : Value(0)}};
  if (const Value* f = opts.get("font"); f && !f->is_none()) label.set("font", *f);
  toolkit::create("label", b->_lbl, label);
  call({"pack", b->_lbl, "-fill", "both", "-expand", 1});
  std::shared_ptr<FlatBtn> self = b;
  // The label fills the frame and receives most of the pointer events, so both are bound. The
  // handlers own a reference to the button, which lets the caller drop the returned pointer.
  for (const std::string& w : {b->path_, b->_lbl}) {
    bind_event(w, "<Button-1>", [self](Event&) { self->_on_press(); });
    bind_event(w, "<ButtonRelease-1>", [self](Event&) { self->_on_release(); });
    bind_event(w, "<Enter>", [self](Event&) { self->_on_enter(); });
    bind_event(w, "<Leave>", [self](Event&) { self->_on_leave(); });
  }
  b->_paint();
  return b;
}

// Disabling changes only the text colour; the background stays the resting one.
void FlatBtn::_paint() {
  toolkit::configure(_lbl, {{"bg", _bg}, {"fg", _state == "disabled" ? std::string(MUTED) : _fg}});
}

void FlatBtn::_hot_paint(bool on) {
  if (_state == "disabled") return;
  toolkit::configure(_lbl, {{"bg", on ? _abg : _bg}, {"fg", on ? _afg : _fg}});
}

void FlatBtn::_on_press() {
  if (_state == "disabled") return;
  _hot_paint(true);
}

void FlatBtn::_on_release() {
  if (_state == "disabled") return;
  // The resting colours go back before the command runs, so nothing is painted afterwards on a
  // button the command may have disabled or destroyed.
  _hot_paint(false);
  if (_cmd) {
    Callback cmd = _cmd;  // the command may reconfigure the button
    cmd();
  }
}

void FlatBtn::_on_enter() { _hot_paint(true); }
void FlatBtn::_on_leave() { _hot_paint(false); }

// Runs the command without touching the colours, and does nothing while disabled.
void FlatBtn::invoke() {
  if (_state != "disabled" && _cmd) {
    Callback cmd = _cmd;
    cmd();
  }
}

// Goes straight to the frame: the label and the stored colours keep their values.
std::string FlatBtn::configure_frame(const Options& cnf) {
  return call_with({path_, "configure"}, cnf, path_);
}

// Options for the label or the stored fields are taken out first, and what is left goes to the
// frame. A long name is read after its short form, so with both "bg" and "background" given the
// latter wins. The repaint comes last, so that it shows the new state and colours together.
void FlatBtn::configure(Options opts) {
  for (const char* name : {"text", "font", "padx", "pady"}) {
    if (auto v = opts.take(name)) toolkit::configure(_lbl, {{name, *v}});
  }
  // A value without a callback clears the command.
  if (auto v = opts.take("command")) _cmd = v->callback() ? *v->callback() : Callback();
  if (auto v = opts.take("state")) _state = v->str();
  if (auto v = opts.take("bg")) _bg = v->str();
  if (auto v = opts.take("background")) _bg = v->str();
  if (auto v = opts.take("fg")) _fg = v->str();
  if (auto v = opts.take("foreground")) _fg = v->str();
  if (auto v = opts.take("activebackground")) _abg = v->str();
  if (auto v = opts.take("activeforeground")) _afg = v->str();
  if (!opts.empty()) toolkit::configure(path_, opts);
  _paint();
}

// Colours come from the fields, not the label, so during a hover "bg" still answers with the
// resting colour.
std::string FlatBtn::cget(std::string_view option) const {
  if (option == "text") return toolkit::cget(_lbl, "text");
  if (option == "state") return _state;
  if (option == "bg" || option == "background") return _bg;
  if (option == "fg" || option == "foreground") return _fg;
  return toolkit::cget(path_, option);
}

// ---------------------------------------------------------------- factories

std::shared_ptr<Button> mkbtn(std::string_view parent, const Options& opts) {
  if (FORCE_FLATBTN) return FlatBtn::create(parent, opts);
  return std::make_shared<NativeButton>(parent, opts);
}

// Fills in only what the caller left out, changing opts in place: with just bg "#101010" both
// highlight colours become "#101010" and bd 0, while a given bd of 2 stays.
Options& _mac_entry_patch(Options& opts) {
  if (!FORCE_FLATBTN) return opts;
  std::string ring = opts.value_or("bg", CARD).str();
  if (!opts.has("highlightthickness")) opts.set("highlightthickness", 0);
  if (!opts.has("highlightbackground")) opts.set("highlightbackground", ring);
  if (!opts.has("highlightcolor")) opts.set("highlightcolor", ring);
  if (!opts.has("bd")) opts.set("bd", 0);
  if (!opts.has("relief")) opts.set("relief", "flat");
  return opts;
}

std::string mktext(std::string_view parent, Options opts) {
  std::string path = new_path(parent, "text");
  toolkit::create("text", path, _mac_entry_patch(opts));
  // The widget must exist by now, since attaching the menu asks for its class.
  return _attach_entry_menu(path);
}

}  // namespace meridoka::toolkit
