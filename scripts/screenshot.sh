#!/usr/bin/env bash
# Photographs Quillon as a user sees it: the Release build's window on a private X server with
# a window manager, a real file dropped on it through the platform's drop path, the hex pane
# open. Writes three pictures to docs/screenshots/:
#   quillon.png         at scale 1 in the default style
#   quillon-scale2.png  at scale 2 (QT_SCALE_FACTOR=2), as on a high-density screen
#   quillon-dark.png    at scale 1 under a dark theme (Fusion style, dark palette)
set -euo pipefail
cd "$(dirname "$0")/.."

# The pictures are taken in a mount namespace of the script's own, with an empty /home there, so
# that the dropped file lies where a user's download lies (/home/user/Downloads) and the window
# shows that path, without touching the machine's /home.
if [[ ${1:-} != --photograph ]]; then
    scripts/deps.sh --tests
    cmake --preset release >/dev/null
    cmake --build --preset release --target quillon_screenshot
    namespace=(unshare --mount --propagation private)
    ((EUID == 0)) || namespace=(unshare --user --map-root-user --mount --propagation private)
    # shellcheck disable=SC2016
    exec "${namespace[@]}" bash -c 'mount -t tmpfs -o mode=0755 tmpfs /home && exec "$0" --photograph' \
        "$PWD/scripts/screenshot.sh"
fi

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
download=/home/user/Downloads/quillon-32.png
mkdir -p "$(dirname "$download")" docs/screenshots
cp resources/quillon-32.png "$download"
tool=build/release/tests/shell/quillon_screenshot
"$tool" "$download" docs/screenshots/quillon.png
QT_SCALE_FACTOR=2 "$tool" "$download" docs/screenshots/quillon-scale2.png
"$tool" --dark "$download" docs/screenshots/quillon-dark.png
