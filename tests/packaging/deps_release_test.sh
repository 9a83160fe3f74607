#!/usr/bin/env bash
# scripts/deps.sh installs the packages of the release it runs on, in two sets, and installs
# nothing on a system it does not know. apt-get and the programs around it are stand-ins that
# record what they were asked; nothing is installed and nothing leaves the machine.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mkdir "$work/bin"
# Every package is missing, the comma locale is there, and sudo runs its command as it is.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho de_DE.utf8\n' >"$work/bin/locale"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
printf '#!/bin/sh\necho "$*" >>"$STAND_IN_DIR/apt-get.log"\n' >"$work/bin/apt-get"
chmod +x "$work/bin/"*

# Runs deps.sh on the system that os-release describes; sets status, and installed to the
# packages of its install line, one a line.
run_deps() {
    local os_release=$1
    shift
    printf '%s\n' "$os_release" >"$work/os-release"
    rm -f "$work/apt-get.log"
    status=0
    PATH="$work/bin:$PATH" STAND_IN_DIR=$work QUILLON_OS_RELEASE_FILE=$work/os-release \
        "$source_dir/scripts/deps.sh" "$@" >"$work/deps.log" 2>&1 || status=$?
    installed=
    if [[ -f $work/apt-get.log ]]; then
        installed=$(grep ' install ' "$work/apt-get.log" | tr ' ' '\n' | grep -v '^-' || true)
    fi
}

# expect_packages WHAT present|absent PACKAGE...
expect_packages() {
    local what=$1 presence=$2
    shift 2
    for package in "$@"; do
        if grep -qxF "$package" <<<"$installed"; then
            [[ $presence == present ]] || fail "$what installs $package"
        else
            [[ $presence == absent ]] || fail "$what does not install $package"
        fi
    done
}

debian12='ID=debian
VERSION_ID="12"'
debian13='ID=debian
VERSION_ID="13"'
testing='ID=debian
VERSION_CODENAME=forky
PRETTY_NAME="Debian GNU/Linux forky/sid"'

# Each release, building and running only: the release's own packages, none of the tests'.
test_only=(xvfb weston sway mutter kwin-wayland valgrind lintian clang libclang-rt-dev clang-format-14 xfce4-settings)
run_deps "$debian12"
((status == 0)) || fail "Debian 12: status $status"
expect_packages "Debian 12, build and run" present qt6-base-dev libqt6svg6 iputils-ping qt6-wayland \
    fonts-dejavu-extra
expect_packages "Debian 12, build and run" absent qt6-svg-plugins linux-sysctl-defaults \
    "${test_only[@]}"
run_deps "$debian13"
((status == 0)) || fail "Debian 13: status $status"
expect_packages "Debian 13, build and run" present qt6-base-dev qt6-svg-plugins \
    linux-sysctl-defaults iputils-ping fonts-dejavu-extra
expect_packages "Debian 13, build and run" absent libqt6svg6 "${test_only[@]}"
run_deps "$testing"
((status == 0)) || fail "testing: status $status"
expect_packages "testing, build and run" present qt6-base-dev qt6-svg-plugins \
    linux-sysctl-defaults iputils-ping fonts-dejavu-extra
expect_packages "testing, build and run" absent libqt6svg6 "${test_only[@]}"

# With the tests: the release's clang through its default packages, and the pinned
# clang-format only where the release has it.
run_deps "$debian12" --tests
((status == 0)) || fail "Debian 12 with tests: status $status"
expect_packages "Debian 12 with tests" present qt6-base-dev libqt6svg6 hyperfine "${test_only[@]}"
run_deps "$debian13" --tests
((status == 0)) || fail "Debian 13 with tests: status $status"
expect_packages "Debian 13 with tests" present qt6-svg-plugins linux-sysctl-defaults xvfb \
    weston sway mutter kwin-wayland clang libclang-rt-dev hyperfine
expect_packages "Debian 13 with tests" absent clang-format-14 clang-14 libqt6svg6
# testing carries no hyperfine and no clang-format-14; the rest of 13's test set is there.
run_deps "$testing" --tests
((status == 0)) || fail "testing with tests: status $status"
expect_packages "testing with tests" present qt6-svg-plugins linux-sysctl-defaults xvfb \
    weston sway mutter kwin-wayland clang libclang-rt-dev
expect_packages "testing with tests" absent clang-format-14 hyperfine libqt6svg6
grep -q '^Installing for Debian testing: ' "$work/deps.log" || fail "testing is not named as such"

# For making and entering the roots of other releases: mmdebstrap and mount, and nothing of the
# program's.
run_deps "$debian12" --roots
((status == 0)) || fail "Debian 12 for roots: status $status"
expect_packages "Debian 12 for roots" present mmdebstrap mount
expect_packages "Debian 12 for roots" absent qt6-base-dev cmake "${test_only[@]}"

# Another system: a plain word about the releases it supports, and apt-get never runs.
for other in 'ID=ubuntu
VERSION_ID="24.04"
PRETTY_NAME="Ubuntu 24.04 LTS"' 'ID=debian
VERSION_ID="11"' 'ID=debian
PRETTY_NAME="Debian GNU/Linux without a codename"'; do
    run_deps "$other" --tests
    ((status != 0)) || fail "deps.sh went on for: $other"
    [[ ! -e $work/apt-get.log ]] || fail "apt-get ran for: $other"
    grep -q "Debian 12 (bookworm), Debian 13 (trixie) and Debian's testing release" "$work/deps.log" ||
        fail "no word on the supported releases for: $other"
done
echo "scripts/deps.sh installs each release's packages and nothing elsewhere"
