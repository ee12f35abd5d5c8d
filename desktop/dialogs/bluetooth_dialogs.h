// The Bluetooth side door of the main window: the direction chooser behind the QR card's
// Bluetooth button, the hand-offs to the system's wizard, and the send dialog that searches
// nearby devices so that the user knows which one to pick in the wizard.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/window/context.h"
#include "platform/services/bluetooth_search.h"

namespace meridoka::dialogs {

// What the Bluetooth dialogs read of the drawing they open over. desktop/app builds it from the
// drawing (app::bluetooth_parts).
struct BluetoothParts {
  std::string root;  // the main window they are parented on
  // The drawing's record of the open dialogs; touched only while the drawing is current.
  window::BluetoothWindows* open = nullptr;
  // The main window's transient notice, and a refresh pass that draws the lists again.
  std::function<void(const std::string& text, std::string_view color, double secs)> set_flash;
  std::function<void()> force_refresh;
  // Holds win above the others for ms, then gives always-on-top back to the main window's pin.
  std::function<void(const std::string& win, int ms)> flash_topmost;
  // A timer of the drawing: it goes with the drawing, fn unrun.
  std::function<void(int ms, std::function<void()> fn)> after;
  // Whether the drawing is still the one in force (a redraw replaces it).
  std::function<bool()> current;
};

// The direction chooser of the drawing (or the open one raised); its choice goes to bt_click
// while the drawing is current.
void bt_menu(const BluetoothParts& p);
// The chooser's answer: "receive" hands off to the system's wizard, anything else opens the send
// dialog.
void bt_click(const BluetoothParts& p, const std::string& mode);
// The hand-off to the system's wizard (mode "send" or "receive"; name: the device to pick in it,
// or ""); a notice tells how it went, the backend's own text on failure.
void bt_hand_off(const BluetoothParts& p, const std::string& mode, const std::string& name);
// The send dialog of the drawing (or the open one raised); a device clicked goes to the wizard
// (bt_hand_off "send" with its name) while the drawing is current.
void open_bt_send(const BluetoothParts& p);

// The chooser's top-left corner: px(320) left of the main window's right edge, px(120) below
// its top, never closer than px(8) to the screen's origin.
std::pair<long long, long long> bt_menu_place(long long rx, long long ry, long long rw);

// The send dialog's place: centred across the shown main window a third of the way down (or
// on the screen when the window is hidden), kept on the screen and px(40) above its bottom.
std::pair<long long, long long> bt_send_place(bool root_shown, long long rx, long long ry, long long rw,
                                              long long rh, long long dw, long long dh, long long sw,
                                              long long sh);

// The list's canvas height for n children, each row_h pixels tall with its padding (as the
// rows drawn measure; 0: px(40), the guess before a row exists): min(max(n, 1), 5) × row_h +
// px(6).
int bt_list_height(int n, int row_h = 0);

// The status texts of a finished search.
std::string bt_found_text(const std::vector<platform::BluetoothDevice>& devs);
// A translated count text: {p} filled with the plural suffix, then the first %d with n.
std::string fill_count(const std::string& translated, long long n);

}  // namespace meridoka::dialogs
