// The main window's height fit: as many inbox rows as are wanted (at most five), the height the
// content asks for within the screen, fewer rows when it is too tall, and a text bar that is
// never squeezed (the QR card folds first, then the bar is pinned to the window's bottom),
// undone when room comes back. The decisions run over a small layout interface, so that they
// can be driven by a fake; WindowLayout is the real window's.
#pragma once

#include <optional>
#include <string>

#include "desktop/window/context.h"

namespace meridoka::window {

// What the fit asks of the window. Heights are in screen pixels.
class FitLayout {
 public:
  virtual ~FitLayout() = default;
  virtual int px(int design) = 0;
  virtual void settle() = 0;          // the toolkit's pending layout done now
  virtual int screen_h() = 0;         // the height windows may take (the work area's)
  virtual int requested_h() = 0;      // what the window's content asks for
  virtual int current_h() = 0;
  virtual void set_height(int h) = 0;  // the window's height (width and place kept on the desktop)
  virtual int visible_rows() = 0;     // the inbox list's rows shown
  virtual void set_visible_rows(int n) = 0;
  virtual int row_h() = 0;
  virtual bool tbar_mapped() = 0;
  virtual int tbar_requested_h() = 0;
  virtual int tbar_short() = 0;       // pixels the text bar lacks (0 when unmapped or on error)
  virtual bool root_mapped() = 0;
  virtual bool root_hidden() = 0;     // withdrawn, iconic or docked: nothing is on screen
  virtual int qr_requested_h() = 0;
  virtual void apply_qr() = 0;        // shows or hides the QR card after its fold state
  virtual void pin_bottom() = 0;
  virtual void unpin() = 0;
  virtual void retry_later(int ms, int rows) = 0;
  virtual void when_shown(int rows) = 0;  // runs the fit again once the window is shown
};

// The state a fit reads and changes, held by the drawing.
struct FitState {
  bool& busy;
  int& retry;
  bool& qr_collapsed;
  bool& qr_manual;
  bool& qr_auto;
  const bool& inbox_open;
  const std::string& tbar_v;  // "inline" or "bottom"; pin_bottom and unpin change it
  bool tbar_hidden;           // the text bar is switched off: it is never measured nor shown
};

// The top the window was placed at from its saved position, before any height was known (the
// saved y within the screen): while it stands, each height the fit sets places the window as
// near to it as the work area lets a window of that height lie. A move by the user ends it.
void set_wanted_top(std::optional<long long> top);
std::optional<long long> wanted_top();

// One fit for rows wanted inbox rows. A fit inside a fit returns at once; a fit while the window
// is hidden is put off until it is shown; an error ends it quietly. busy is false afterwards.
void fit_window(FitLayout& L, FitState s, int rows);

// The real window's layout over a drawing.
class WindowLayout final : public FitLayout {
 public:
  explicit WindowLayout(WindowContext& c) : c_(c) {}
  int px(int design) override;
  void settle() override;
  int screen_h() override;
  int requested_h() override;
  int current_h() override;
  void set_height(int h) override;
  int visible_rows() override;
  void set_visible_rows(int n) override;
  int row_h() override;
  bool tbar_mapped() override;
  int tbar_requested_h() override;
  int tbar_short() override;
  bool root_mapped() override;
  bool root_hidden() override;
  int qr_requested_h() override;
  void apply_qr() override;
  void pin_bottom() override;
  void unpin() override;
  void retry_later(int ms, int rows) override;
  void when_shown(int rows) override;

 private:
  WindowContext& c_;
};

}  // namespace meridoka::window
