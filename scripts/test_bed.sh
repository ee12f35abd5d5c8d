# The window test bed, sourced by the scripts that run tests: a private Xvfb with a window manager
# (openbox), a tray host (tint2) and a private session bus, all ended when the calling script
# ends. An existing DISPLAY is used as it is. Sets DISPLAY and DBUS_SESSION_BUS_ADDRESS.
bed_pids=()
bed_cleanup() { for p in "${bed_pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap bed_cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 91 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
      bed_pids+=($!)
      export DISPLAY=":$n"
      for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      break
    fi
  done
  if command -v dbus-daemon >/dev/null 2>&1; then
    bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile 2>/dev/null) || bus=""
    if [ -n "$bus" ]; then
      export DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$bus" | sed -n 1p)
      bed_pids+=("$(printf '%s\n' "$bus" | sed -n 2p)")
    fi
  fi
  if command -v openbox >/dev/null 2>&1; then
    openbox --sm-disable >/dev/null 2>&1 &
    bed_pids+=($!)
  fi
  if command -v tint2 >/dev/null 2>&1; then
    tint2 >/dev/null 2>&1 &
    bed_pids+=($!)
  fi
  sleep 0.5
fi
