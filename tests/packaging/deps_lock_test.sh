#!/usr/bin/env bash
# scripts/deps.sh while another package manager holds the lock, as unattended upgrades do on a
# desktop that has just started: it must wait for the lock, not fail at once. apt-get and the
# programs around it are stand-ins here; nothing is installed and nothing leaves the machine.
# The stand-in apt-get treats the lock as apt-get does: without DPkg::Lock::Timeout it gives up
# at once when the lock is held, with it it waits up to that many seconds.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
deps=
cleanup() {
    if [[ -n "$deps" ]] && kill -0 "$deps" 2>/dev/null; then
        kill "$deps" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [[ -f "$work/deps.log" ]] && cat "$work/deps.log" >&2
    exit 1
}

mkdir "$work/bin"
# Every package is missing, the comma locale is there, and sudo runs its command as it is.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho de_DE.utf8\n' >"$work/bin/locale"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
shopt -s nocasematch
printf '%s\n' "$*" >>"$STAND_IN_DIR/apt-get.log"
wait_seconds=
previous=
for argument in "$@"; do
    option=
    if [[ $previous == -o ]]; then
        option=$argument
    elif [[ $argument == -o?* ]]; then
        option=${argument#-o}
    fi
    if [[ $option == DPkg::Lock::Timeout=* ]]; then
        wait_seconds=${option#*=}
    fi
    previous=$argument
done
if [[ -z $wait_seconds ]]; then
    flock --nonblock "$STAND_IN_DIR/lock" true || {
        echo "E: Could not get lock $STAND_IN_DIR/lock. It is held by another process" >&2
        exit 100
    }
else
    touch "$STAND_IN_DIR/waiting"
    flock --wait "$wait_seconds" "$STAND_IN_DIR/lock" true || exit 100
fi
EOF
chmod +x "$work/bin/"*

# The other package manager takes the lock first.
exec 9>"$work/lock"
flock 9

PATH="$work/bin:$PATH" STAND_IN_DIR=$work "$source_dir/scripts/deps.sh" >"$work/deps.log" 2>&1 9>&- &
deps=$!
while [[ ! -e "$work/waiting" ]] && kill -0 "$deps" 2>/dev/null; do
    sleep 0.1
done
[[ -e "$work/waiting" ]] || fail "scripts/deps.sh gave up while another process held the lock"

# The other package manager is done; deps.sh goes on and ends well.
flock --unlock 9
status=0
wait "$deps" || status=$?
deps=
((status == 0)) || fail "scripts/deps.sh failed (status $status) after the lock was released"

# Both runs of apt-get, the update and the install, wait for the lock.
runs=$(<"$work/apt-get.log")
[[ $(wc -l <<<"$runs") -eq 2 ]] || fail "expected two apt-get runs, got: $runs"
if grep -vi -- 'DPkg::Lock::Timeout=' <<<"$runs"; then
    fail "an apt-get run above does not wait for the lock"
fi
echo "scripts/deps.sh waited for the lock"
