#!/usr/bin/env bash
# Installs the Debian packages that Quillon needs on this release: Debian 12, Debian 13, or
# Debian's testing release.
#   scripts/deps.sh           what building and running need (scripts/run.sh)
#   scripts/deps.sh --tests   that, and what the tests need besides (scripts/test.sh)
#   scripts/deps.sh --roots   only what scripts/debian.sh needs to make and enter a root of another
#                             release (mmdebstrap, and mount, which a minimal system may lack)
# Runs apt-get only when something is missing, as root directly or else through sudo.
set -euo pipefail

with_tests=false roots=false
case "${1:-}" in
"") ;;
--tests) with_tests=true ;;
--roots) roots=true ;;
*)
    echo "usage: scripts/deps.sh [--tests|--roots]" >&2
    exit 2
    ;;
esac

# The release comes from os-release; the file is named here so that its test can hand in another.
# Debian's testing release (and unstable, which names itself the same way) has a codename but
# no VERSION_ID.
os_release=${QUILLON_OS_RELEASE_FILE:-/etc/os-release}
release=$(. "$os_release" && echo "${ID:-}:${VERSION_ID:-}:${VERSION_CODENAME:-}")
case "$release" in
debian:12:* | debian:13:*) release=${release#debian:} release=${release%%:*} ;;
debian::?*) release=testing ;;
*)
    name=$(. "$os_release" && echo "${PRETTY_NAME:-${ID:-unknown}}")
    echo "scripts/deps.sh supports Debian 12 (bookworm), Debian 13 (trixie) and Debian's" \
        "testing release; this is $name." >&2
    echo "Nothing was installed. The package lists for these releases are in scripts/deps.sh." >&2
    exit 1
    ;;
esac

build_and_run=(
    # build (the Wayland client library and its protocol compiler, and xcb, read the clipboard
    # past Qt)
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libssl-dev libcurl4-openssl-dev zlib1g-dev
    libwayland-dev libwayland-bin libxcb1-dev libxau-dev
    # run: Qt's platform plugins (X11 and Wayland), a font and its condensed face (a whole
    # SHA-256 digest in its field at a larger size), and the ping program the connectivity
    # check may use
    qt6-qpa-plugins qt6-wayland fonts-dejavu-core fonts-dejavu-extra iputils-ping
)
tests=(
    # headless X, a window manager for screenshots, locales, test certificates, namespaces and
    # privilege drops, file capabilities
    xvfb xauth x11-utils openbox xdotool imagemagick locales openssl python3 iproute2
    util-linux libcap2-bin
    # real desktops for the clipboard: weston, sway, GNOME's mutter and KDE's KWin with
    # Xwayland, a Wayland window to hold the focus, the Wayland clipboard tools, and Xfce's
    # clipboard manager on a session bus
    weston sway mutter kwin-wayland xwayland foot wl-clipboard xfce4-settings xfconf
    dbus-daemon dbus-session-bus-common
    # real drags: each desktop's own file manager (GNOME's shell and Nautilus, KDE's Dolphin with
    # its icons, Xfce's Thunar on the others), and xdg-shell of the Wayland protocols for the
    # window of the tests' own drag source
    gnome-shell nautilus dolphin breeze-icon-theme thunar wayland-protocols
    # the desktops beyond GNOME and KDE, each with its own file manager: Xfce's xfwm4 (with
    # Thunar), MATE's marco with Caja, Cinnamon's muffin with Nemo (each with its settings
    # schemas, without which they end at their start), LXQt's PCManFM-Qt; and an X program that
    # copies, as the X desktops' other programs do
    xfwm4 marco caja mate-settings-daemon-common muffin nemo cinnamon-settings-daemon pcmanfm-qt
    xclip
    # fuzzing with the release's own clang, memory checks, and the threads' stacks of a program
    # that a desktop test found still running where it should have ended
    clang libclang-rt-dev valgrind gdb
    # packaging checks
    desktop-file-utils appstream lintian dpkg-dev fakeroot file
    # benchmarks, and the tracked files for the format check
    rhash libxcb-damage0-dev git
)
case "$release" in
12)
    # Qt's SVG icon engine (the scalable icon) comes with the SVG library.
    build_and_run+=(libqt6svg6)
    # The format check's pinned clang-format, and the benchmarks' timer of whole commands.
    tests+=(clang-format-14 hyperfine)
    # Dolphin is a Qt 5 program here: Qt 5's Wayland platform, so that it runs on Wayland.
    tests+=(qtwayland5)
    ;;
13 | testing)
    # The SVG icon engine is a package of its own, and ICMP datagram sockets for every user
    # (net.ipv4.ping_group_range), which ping uses as it carries no capability, come with the
    # system's sysctl defaults. Neither has clang-format-14: the format check says so and is
    # left out.
    build_and_run+=(qt6-svg-plugins linux-sysctl-defaults)
    # labwc (Debian 12 has none), and the output tool that sets its screen's size.
    tests+=(labwc wlr-randr)
    # testing has no hyperfine: there bench/run.sh says so and leaves out its rows of whole
    # processes.
    [[ $release == testing ]] || tests+=(hyperfine)
    ;;
esac

packages=("${build_and_run[@]}")
if $with_tests; then
    packages+=("${tests[@]}")
elif $roots; then
    packages=(mmdebstrap mount)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

sudo=()
if ((EUID != 0)); then
    sudo=(sudo)
fi

# shellcheck source=scripts/apt-lists.sh
. "$(dirname "$0")/apt-lists.sh"

if ((${#missing[@]})); then
    echo "Installing for Debian $release: ${missing[*]}"
    update_lists
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock_wait[@]}" install -y -qq \
        --no-install-recommends "${missing[@]}"
fi

# The number-format tests need a locale whose decimal separator is a comma.
if $with_tests && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
    "${sudo[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    "${sudo[@]}" locale-gen >/dev/null
fi
