#!/usr/bin/env bash
# scripts/deps.sh while another package manager holds the lock, as unattended upgrades do on a
# desktop that has just started: it must wait for the lock, not fail at once. apt-get and the
# programs around it are stand-ins here; nothing is installed and nothing leaves the machine.
# The stand-in apt-get treats the locks as apt-get does: update gives up at once while the
# package lists' lock is held, whatever it is told; install without DPkg::Lock::Timeout gives up
# at once while dpkg's lock is held, with it it waits up to that many seconds. The other package
# manager here holds both, as unattended upgrades do in turn.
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
if [[ $* == *" update"* ]]; then
    flock --nonblock "$STAND_IN_DIR/lock" true || {
        touch "$STAND_IN_DIR/update-refused"
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
        exit 100
    }
elif [[ -z $wait_seconds ]]; then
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
while [[ ! -e "$work/update-refused" ]] && kill -0 "$deps" 2>/dev/null; do
    sleep 0.1
done
[[ -e "$work/update-refused" ]] || fail "scripts/deps.sh did not try to update the lists"
sleep 1
kill -0 "$deps" 2>/dev/null || fail "scripts/deps.sh gave up when the lists' lock was held"

# The other package manager is done; deps.sh goes on and ends well.
flock --unlock 9
status=0
wait "$deps" || status=$?
deps=
((status == 0)) || fail "scripts/deps.sh failed (status $status) after the lock was released"

# The update was refused at least once and tried again once the lock was free; the install
# waits for dpkg's lock.
runs=$(<"$work/apt-get.log")
updates=$(grep -c ' update' <<<"$runs" || true)
((updates >= 2)) || fail "the update was not tried again, runs: $runs"
installs=$(grep ' install ' <<<"$runs" || true)
[[ $(wc -l <<<"$installs") -eq 1 && -n $installs ]] || fail "expected one install, got: $runs"
grep -qi -- 'DPkg::Lock::Timeout=' <<<"$installs" || fail "the install does not wait for the lock"
echo "scripts/deps.sh waited for the lock"
