#!/usr/bin/env bash
# Photographs Quillon as a user sees it: the Release build's window on a private X server with
# a window manager, a real file dropped on it through the platform's drop path, the hex pane
# open. Writes three pictures to docs/screenshots/:
#   quillon.png         at scale 1 in the default style
#   quillon-scale2.png  at scale 2 (QT_SCALE_FACTOR=2), as on a high-density screen
#   quillon-dark.png    at scale 1 under a dark theme (Fusion style, dark palette)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --tests
cmake --preset release >/dev/null
cmake --build --preset release --target quillon_screenshot

work=$(mktemp -d)
server_pid=
wm_pid=
cleanup() {
    [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null || true
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to file descriptor 3.
# The screen is large enough for the expanded window at scale 2.
Xvfb -displayfd 3 -nolisten tcp -screen 0 2560x1600x24 3>"$work/display" 2>"$work/xvfb.log" &
server_pid=$!
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
[[ -s $work/display ]] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb

# A window manager draws the title bar; wait until it has taken over the screen.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done

# The file: the program's own icon, copied to where a download would be.
mkdir -p "$work/Downloads" docs/screenshots
cp resources/quillon-32.png "$work/Downloads/quillon-32.png"
tool=build/release/tests/shell/quillon_screenshot
"$tool" "$work/Downloads/quillon-32.png" docs/screenshots/quillon.png
QT_SCALE_FACTOR=2 "$tool" "$work/Downloads/quillon-32.png" docs/screenshots/quillon-scale2.png
"$tool" --dark "$work/Downloads/quillon-32.png" docs/screenshots/quillon-dark.png
