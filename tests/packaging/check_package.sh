#!/usr/bin/env bash
# Builds the Debian package from an already built tree, installs it into an empty root
# with dpkg, and validates what it installs: control fields, file list, desktop entry,
# AppStream metadata, and lintian with no errors and no hardening missing.
# Usage: check_package.sh BUILD_DIR VERSION
set -euo pipefail

build_dir=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

(cd "$build_dir" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    fail "cpack did not build the package"
}
deb=$(find "$work/out" -maxdepth 1 -name 'quillon_*.deb' -print -quit)
[[ -n "$deb" ]] || fail "no quillon_*.deb produced"
echo "package: $(basename "$deb")"

# A package is made for the release it is built on, and its version and relations say which.
release=$(. /etc/os-release && echo "${ID:-}:${VERSION_ID:-}:${VERSION_CODENAME:-}")
case "$release" in
debian:12:*) suffix=+deb12 release_needs=() svg_engine=libqt6svg6 ;;
debian:13:*) suffix=+deb13 release_needs=(linux-sysctl-defaults) svg_engine=qt6-svg-plugins ;;
# Debian's testing release, to be Debian 14: above 13's version, below 14's.
debian::forky)
    suffix=+deb14~forky release_needs=(linux-sysctl-defaults) svg_engine=qt6-svg-plugins
    dpkg --compare-versions "$version$suffix" gt "$version+deb13" &&
        dpkg --compare-versions "$version$suffix" lt "$version+deb14" ||
        fail "$version$suffix does not order between 13's and 14's versions"
    ;;
*) fail "packages are made for Debian 12, 13 and forky (testing), not $release" ;;
esac

# Control fields: the name, the version, and dependencies found from the linked libraries.
[[ $(dpkg-deb -f "$deb" Package) == quillon ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version$suffix" ]] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
# Every library the program links must come from a package it depends on.
binary_dir=$work/extracted
dpkg-deb -x "$deb" "$binary_dir"
# Outputs are taken whole before they are searched: under pipefail a reader that stops at
# its first match would cut its writer off with SIGPIPE now and then, failing the check at
# random (set -e ends the script silently then).
library_cache=$(ldconfig -p)
# libcurl4 provides libcurl.so.4, which the program opens at its first lookup.
needed_packages=(iputils-ping libcurl4 "${release_needs[@]}")
while read -r library; do
    path=$(awk -v lib="$library" '$1 == lib && /x86-64/ { print $NF; exit }' <<<"$library_cache")
    [[ -n "$path" ]] || fail "cannot resolve linked library $library"
    # With merged /usr a library may be registered under /lib or /usr/lib.
    owner=
    for candidate in "$path" "$(readlink -f "$path")" "/usr${path#/usr}" "${path#/usr}"; do
        owners=$(dpkg -S "$candidate" 2>/dev/null) || continue
        owner=$(sed -n '1s/:.*//p' <<<"$owners")
        break
    done
    [[ -n "$owner" ]] || fail "no package owns $path"
    needed_packages+=("$owner")
done < <(readelf -d "$binary_dir/usr/bin/quillon" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
# One package name a line, without version constraints.
package_names() { tr ',' '\n' <<<"$1" | sed 's/ *(.*//; s/^ *//'; }
depends_names=$(package_names "$depends")
for needed in "${needed_packages[@]}"; do
    grep -qxF "$needed" <<<"$depends_names" || fail "Depends lacks $needed"
done
# The SVG plugins sharpen the icon; the program does without them.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "recommends: $recommends"
grep -qxF "$svg_engine" <<<"$(package_names "$recommends")" || fail "Recommends lacks $svg_engine"
# DejaVu's condensed face shows a whole SHA-256 digest at a larger size; without it the fields
# take a smaller size of the desktop's face.
grep -qxF fonts-dejavu-extra <<<"$(package_names "$recommends")" ||
    fail "Recommends lacks fonts-dejavu-extra"
# This release's packages satisfy every dependency: dpkg would install it here.
dpkg --dry-run -i "$deb" >"$work/dry-run.log" 2>&1 || {
    cat "$work/dry-run.log" >&2
    fail "dpkg would not install the package on this system"
}

# The installed tree, in a root of its own (never the build machine's /usr).
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-script-chrootless --force-not-root \
     --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    fail "dpkg could not install the package"
}
for file in usr/bin/quillon \
            usr/share/applications/org.quillon.Quillon.desktop \
            usr/share/metainfo/org.quillon.Quillon.metainfo.xml \
            usr/share/icons/hicolor/32x32/apps/org.quillon.Quillon.png \
            usr/share/icons/hicolor/scalable/apps/org.quillon.Quillon.svg \
            usr/share/doc/quillon/copyright \
            usr/share/doc/quillon/changelog.gz \
            usr/share/man/man1/quillon.1.gz; do
    [[ -f "$root/$file" ]] || fail "not installed: /$file"
done
[[ -x "$root/usr/bin/quillon" ]] || fail "quillon is not executable"
[[ $(zcat "$root/usr/share/man/man1/quillon.1.gz" | sed -n 1p) == *"\"Quillon $version\""* ]] \
    || fail "the manual page does not name version $version"
[[ $(file "$root/usr/share/icons/hicolor/32x32/apps/org.quillon.Quillon.png") == *"32 x 32"* ]] \
    || fail "the 32x32 icon is not 32 x 32"
# The installed program starts with this release's libraries and runs until it is ended.
started=0
QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/quillon" >"$work/run.log" 2>&1 || started=$?
((started == 124)) || {
    cat "$work/run.log" >&2
    fail "the installed program ended by itself within 3 s (status $started)"
}
status=$(dpkg --root="$root" --force-not-root -s quillon)
grep -q "^Status: install ok installed" <<<"$status" || fail "dpkg does not list quillon as installed"

desktop=$root/usr/share/applications/org.quillon.Quillon.desktop
metainfo=$root/usr/share/metainfo/org.quillon.Quillon.metainfo.xml
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$metainfo"

# One name ties the entry, its icon and the metadata together (the program announces it too).
grep -qx 'Icon=org.quillon.Quillon' "$desktop" || fail "the entry's icon is not the application id"
grep -q '<id>org.quillon.Quillon</id>' "$metainfo" || fail "metadata id"
grep -q '<launchable type="desktop-id">org.quillon.Quillon.desktop</launchable>' "$metainfo" \
    || fail "metadata does not launch the installed entry"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metadata lacks the release $version"
# Each screenshot the metadata lists is one kept in the repository, at the size it states.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
shots=0
while read -r width height url; do
    picture=$source_dir/docs/screenshots/$(basename "$url")
    [[ -f "$picture" ]] || fail "metadata screenshot $url is not in docs/screenshots"
    [[ $(file "$picture") == *"PNG image data, $width x $height,"* ]] \
        || fail "$picture is not $width x $height"
    shots=$((shots + 1))
done < <(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)"[^>]*>\([^<]*\)</image>.*|\1 \2 \3|p' \
         "$metainfo")
((shots > 0)) || fail "metadata lists no screenshot with its size"
echo "screenshots in the metadata: $shots"

# lintian cannot tell a fortified build whose calls all have lengths known to be safe from one
# built without fortification (see packaging/lintian-overrides); the compile commands can.
python3 - "$build_dir/compile_commands.json" <<'EOF' || fail "a source file was not compiled hardened"
import json, sys
hardening = ["-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-Wformat",
             "-Werror=format-security"]
compiled = [entry for entry in json.load(open(sys.argv[1])) if "/src/" in entry["file"]]
lacking = [(entry["file"], flag) for entry in compiled for flag in hardening
           if flag not in entry["command"].split()]
for file, flag in lacking:
    print("compiled without " + flag + ": " + file, file=sys.stderr)
sys.exit(1 if lacking or not compiled else 0)
EOF

# Informational tags too: the hardening checks are among them.
lintian --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then
    fail "lintian reports errors"
fi
# Built as Debian builds its packages (what dpkg-buildflags gives: fortified functions, stack
# protector, PIE, read-only relocations bound at start) and stripped as it strips them.
if grep -E '^[EWI]: [^ ]+ (hardening-|binary-has-unneeded-section)' "$work/lintian.log" \
    >"$work/hardening.log"; then
    fail "the binary lacks hardening or is not fully stripped: $(tr '\n' ' ' <"$work/hardening.log")"
fi
echo "package checks passed"
