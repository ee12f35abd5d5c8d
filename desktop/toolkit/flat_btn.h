// Push buttons and text fields made through one factory each: a native Tk button, or in
// flat-button mode (TALVERNIX_FLATBTN=1) a FlatBtn, a frame with a label drawn flat that answers
// the same options, configure, cget and invoke.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "desktop/toolkit/tk.h"

namespace meridoka::toolkit {

// Flat-button mode: set once at start-up, right after the scale, from the environment.
extern bool FORCE_FLATBTN;  // formerly `_FORCE_FLATBTN`
// True exactly when TALVERNIX_FLATBTN holds "1".
bool flatbtn_from_env();

// The start-up's one setting of the toolkit's values, before any window: S from enable_dpi, then
// the flat-button flag.
void init_toolkit_values();

// What callers hold of a button of either kind.
class Button {
 public:
  virtual ~Button() = default;
  [[nodiscard]] virtual const std::string& path() const = 0;
  virtual void configure(Options opts) = 0;
  void config(Options opts) { configure(std::move(opts)); }
  [[nodiscard]] virtual std::string cget(std::string_view option) const = 0;
  virtual void invoke() = 0;
  [[nodiscard]] Obj to_obj() const { return Obj::text(path()); }
};

// A native Tk button.
class NativeButton : public Button {
 public:
  NativeButton(std::string_view parent, const Options& opts);
  [[nodiscard]] const std::string& path() const override { return path_; }
  void configure(Options opts) override;
  [[nodiscard]] std::string cget(std::string_view option) const override;
  void invoke() override;

 private:
  std::string path_;
};

// A button drawn as a frame holding a label that fills it. Its state lives as long as the
// widget or the last handle, whichever goes later.
class FlatBtn : public Button, public std::enable_shared_from_this<FlatBtn> {
 public:
  static std::shared_ptr<FlatBtn> create(std::string_view parent, const Options& opts);

  [[nodiscard]] const std::string& path() const override { return path_; }
  void configure(Options opts) override;
  // The frame's own configure with the options unchanged (nothing stored or repainted).
  std::string configure_frame(const Options& cnf);
  [[nodiscard]] std::string cget(std::string_view option) const override;
  void invoke() override;

  void _paint();
  void _hot_paint(bool on);
  void _on_press();
  void _on_release();
  void _on_enter();
  void _on_leave();

  std::string path_;  // the frame
  std::string _lbl;
  std::string _bg, _fg, _abg, _afg;
  Callback _cmd;
  std::string _state = "normal";

 private:
  FlatBtn() = default;
};

// A FlatBtn in flat-button mode, else a native button; the options reach either unchanged.
std::shared_ptr<Button> mkbtn(std::string_view parent, const Options& opts);

// In flat-button mode, adds a flat look without a highlight ring where opts has no value of its
// own; otherwise leaves opts. Returns opts.
Options& _mac_entry_patch(Options& opts);

// A Tk text widget with those options and the edit menu; returns its path.
std::string mktext(std::string_view parent, Options opts);

}  // namespace meridoka::toolkit
