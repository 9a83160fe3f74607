#!/usr/bin/env bash
# Runs a command of this checkout inside a Debian 13 root, from any Debian machine: how CI proves
# Debian 13 on a Debian 12 machine, and how to try it by hand.
#   scripts/debian13.sh                  scripts/test.sh (every preset) inside the root
#   scripts/debian13.sh COMMAND [ARG...] that command, from the checkout's top folder
# The root is made with mmdebstrap from the Debian package source this machine already uses,
# when it is missing, and kept for the next run (packages, builds and all) in
# QUILLON_DEBIAN13_ROOT, by default /var/cache/quillon/debian13. Remove that folder for a
# fresh one. The checkout is seen inside as /src/quillon, its build folder is the root's own.
# Needs root: it mounts and chroots.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)

if ((EUID != 0)); then
    echo "scripts/debian13.sh needs root (it mounts and enters a chroot)" >&2
    exit 1
fi

root=${QUILLON_DEBIAN13_ROOT:-/var/cache/quillon/debian13}
command=("$@")
((${#command[@]})) || command=(scripts/test.sh)

if [[ ! -x $root/usr/bin/apt-get ]]; then
    if ! command -v mmdebstrap >/dev/null; then
        apt-get -o DPkg::Lock::Timeout=1200 update -qq
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1200 install -y -qq \
            --no-install-recommends mmdebstrap
    fi
    # The archive this machine installs its own release from serves Debian 13 too.
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' |
        awk -v release="$codename" '$2 == release { print $1; exit }')
    if [[ -z $mirror ]]; then
        echo "no Debian package source for $codename in this machine's apt sources" >&2
        exit 1
    fi
    echo "Making a Debian 13 root in $root from $mirror"
    rm -rf "$root.new"
    mkdir -p "$(dirname "$root")"
    mmdebstrap --quiet --variant=apt --include=ca-certificates,git trixie "$root.new" \
        "deb $mirror trixie main" "deb $mirror trixie-updates main"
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
    /bin/bash -c "cd /src/quillon && exec \"\$@\"" command "$@"
' bash "$root" "$checkout" "${command[@]}"
