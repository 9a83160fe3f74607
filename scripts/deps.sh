#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Quillon need.
# Runs apt-get only when something is missing, as root directly or else through sudo.
set -euo pipefail

packages=(
    # build (the Wayland client library and its protocol compiler read the clipboard past Qt)
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libssl-dev libcurl4-openssl-dev zlib1g-dev
    libwayland-dev libwayland-bin
    # run: Qt's platform plugins (X11 and Wayland) and SVG support (the scalable icon), a font,
    # and the ping program the connectivity check may use
    qt6-qpa-plugins qt6-wayland libqt6svg6 fonts-dejavu-core iputils-ping
    # test: headless X and an X client library, a window manager for screenshots, locales,
    # test certificates, namespaces and privilege drops
    xvfb xauth x11-utils libxcb1-dev openbox xdotool imagemagick locales openssl python3 iproute2
    util-linux libcap2-bin
    # the format check
    git clang-format-14
    # test: real desktops for the clipboard: weston and sway with Xwayland, a Wayland window
    # to hold the focus, the Wayland clipboard tools, and Xfce's clipboard manager on a
    # session bus
    weston sway xwayland foot wl-clipboard xfce4-settings xfconf dbus-daemon
    dbus-session-bus-common
    # fuzzing and memory checks
    clang-14 libclang-rt-14-dev valgrind
    # packaging checks
    desktop-file-utils appstream lintian dpkg-dev fakeroot file
    # benchmarks
    rhash hyperfine libxcb-damage0-dev
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

# A desktop that has just started often runs its unattended upgrades for some minutes; apt-get
# then waits for the package manager's lock (up to 20 minutes) instead of failing at once.
lock_wait=(-o DPkg::Lock::Timeout=1200)

if ((${#missing[@]})); then
    sudo=()
    if ((EUID != 0)); then
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get "${lock_wait[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock_wait[@]}" install -y -qq \
        --no-install-recommends "${missing[@]}"
fi

# The number-format tests need a locale whose decimal separator is a comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
    sudo=()
    if ((EUID != 0)); then
        sudo=(sudo)
    fi
    "${sudo[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    "${sudo[@]}" locale-gen >/dev/null
fi
