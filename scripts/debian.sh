#!/usr/bin/env bash
# Runs a command of this checkout inside a root of another Debian release, from any Debian
# machine: how CI proves Debian 13 and Debian's testing release on a Debian 12 machine, and how
# to try either by hand.
#   scripts/debian.sh RELEASE                  scripts/test.sh (every preset) inside the root
#   scripts/debian.sh RELEASE COMMAND [ARG...] that command, from the checkout's top folder
# RELEASE is 13 (trixie), testing, or 12 (bookworm, CI's own release). The root is made with
# mmdebstrap from the Debian package source this machine already uses, when it is missing, and
# kept for the next run (packages, builds and all) in QUILLON_DEBIAN_ROOT, by default
# /var/cache/quillon/debian13, /var/cache/quillon/testing or /var/cache/quillon/debian12. Remove
# that folder for a fresh one. The checkout is seen inside as /src/quillon, its build folder is
# the root's own. The command starts with a clean environment; CI, QUILLON_BUSY_LOOPS
# (scripts/load-test.sh) and the timing file of .ci/run (QUILLON_TIMES, QUILLON_TIMES_LEG:
# scripts/timing.sh) are passed in. Two commands in one root take turns: the second says so and
# starts when the first ends.
# Needs root: it mounts and chroots.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)

usage() {
    echo "usage: scripts/debian.sh 12|13|testing [COMMAND [ARG...]]" >&2
    exit 2
}
(($#)) || usage
release=$1
shift
apt_options=()
case "$release" in
# 12 is this project's CI machine: a fresh root of it stands for a new machine, on which .ci/run
# can be timed from nothing (its legs make roots of their own inside it).
12) suites=(bookworm bookworm-updates) name=debian12 ;;
13) suites=(trixie trixie-updates) name=debian13 ;;
# testing has no updates suite. Its Release file carries a Valid-Until date a week after it
# was written, which a package source that is not refreshed every week (a mirror frozen at one
# day, as this project's machines have) soon passes; apt in that root is told not to hold it
# against the source.
testing)
    suites=(testing) name=testing
    apt_options=(--aptopt='Acquire::Check-Valid-Until "false"')
    ;;
*) usage ;;
esac

if ((EUID != 0)); then
    echo "scripts/debian.sh needs root (it mounts and enters a chroot)" >&2
    exit 1
fi

root=${QUILLON_DEBIAN_ROOT:-/var/cache/quillon/$name}
command=("$@")
((${#command[@]})) || command=(scripts/test.sh)

# One command at a time in a root: two would share its build folder, and two makings of one root
# would remove each other's. flock holds the lock around this script, run again below it; the
# processes inside the root do not get its descriptor (--close), so that one left behind there
# does not keep the next command waiting.
lock=$root.lock
if [[ ${QUILLON_DEBIAN_LOCK:-} != "$lock" ]]; then
    mkdir -p "$(dirname "$root")"
    flock --nonblock "$lock" true ||
        echo "Another command runs in $root; this one starts when that one ends" >&2
    QUILLON_DEBIAN_LOCK=$lock exec flock --close "$lock" "$checkout/scripts/debian.sh" \
        "$release" "${command[@]}"
fi

if [[ ! -x $root/usr/bin/apt-get ]]; then
    command -v mmdebstrap >/dev/null || scripts/deps.sh --roots
    # The archive this machine installs its own release from serves the other releases too.
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' |
        awk -v release="$codename" '$2 == release { print $1; exit }')
    if [[ -z $mirror ]]; then
        echo "no Debian package source for $codename in this machine's apt sources" >&2
        exit 1
    fi
    echo "Making a Debian $release root in $root from $mirror"
    rm -rf "$root.new"
    mkdir -p "$(dirname "$root")"
    sources=()
    for suite in "${suites[@]}"; do
        sources+=("deb $mirror $suite main")
    done
    mmdebstrap --quiet --variant=apt --include=ca-certificates,git "${apt_options[@]}" \
        "${suites[0]}" "$root.new" "${sources[@]}"
    rm -rf "$root"
    mv "$root.new" "$root"
fi

mkdir -p "$root/src/quillon" "$root/var/cache/quillon-build" "$checkout/build"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# In a mount namespace of its own, gone with the command: the root is a mount point (as / is on
# a machine; the desktop tests make their own namespaces below it), with the kernel's file
# systems, the checkout, and a build folder that does not mix with this machine's builds.
# shellcheck disable=SC2016
exec unshare --mount --propagation private -- /bin/bash -euo pipefail -c '
root=$1 checkout=$2
shift 2
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
mount --bind "$checkout" "$root/src/quillon"
mount --bind "$root/var/cache/quillon-build" "$root/src/quillon/build"
exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" \
    QUILLON_BUSY_LOOPS="${QUILLON_BUSY_LOOPS:-}" QUILLON_TIMES="${QUILLON_TIMES:-}" \
    QUILLON_TIMES_LEG="${QUILLON_TIMES_LEG:-}" \
    /bin/bash -c "cd /src/quillon && exec \"\$@\"" command "$@"
' bash "$root" "$checkout" "${command[@]}"
