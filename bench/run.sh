#!/usr/bin/env bash
# Runs every Quillon benchmark on a Release build and prints, per figure, the measurement,
# its reference from the same run and their ratio, then one line per target: met or not
# met. Never part of the test suite: the figures depend on the machine and its load.
#
#   bench/run.sh [--rounds N] [--quiet-wait SECONDS] [--update-readme] [--no-build]
#
#   --rounds N          repeat the whole set N times; the table shows the median of the
#                       rounds and their spread (default 1)
#   --quiet-wait S      before each round, wait up to S seconds for the other processes on
#                       the machine to go quiet (default 60; 0 does not wait)
#   --retries N         repeat a round up to N more times when other processes took more than
#                       a fifth of the two cores while it ran (default 2)
#   --update-readme     write the table, the machine line and the date into bench/README.md
#   --no-build          use the programs already in build/bench
#
# Needs: rhash, coreutils, Xvfb, python3 and, for the rows of whole processes, hyperfine
# (`scripts/deps.sh --tests` installs them);
# the Wayland session's clipboard row also needs sway and Xwayland, and is skipped without them.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

rounds=1
quiet_wait=60
retries=2
update_readme=0
build=1
while (($#)); do
    case $1 in
        --rounds) rounds=$2; shift 2 ;;
        --quiet-wait) quiet_wait=$2; shift 2 ;;
        --retries) retries=$2; shift 2 ;;
        --update-readme) update_readme=1; shift ;;
        --no-build) build=0; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done

if ((build)); then
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j2 >/dev/null
fi
bin=$repo/build/bench/bench
quillon=$repo/build/bench/src/shell/quillon
for program in quillon-bench quillon-drop-bench quillon-bare-window quillon-bare-window-curl \
               quillon-startup-floor quillon-curl-init-bench quillon-tls-yardstick; do
    [[ -x $bin/$program ]] || { echo "missing $bin/$program: build the bench preset" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quillon-bench.XXXXXX)
xvfb_pid=
service_pid=
sway_pid=
cleanup() {
    local status=$?
    if ((status)); then
        local log
        for log in "$work"/*.log; do
            [[ -s $log ]] && { echo "== $log"; tail -n 20 "$log"; } >&2
        done
    fi
    local pid
    for pid in $service_pid $sway_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Inputs: the largest file a drop accepts, one of 1 MiB and one of 16 bytes (the smallest
# accepted). Random bytes, so that no digest takes a shortcut.
big=$work/largest-accepted.bin
mid=$work/one-mebibyte.bin
small=$work/sixteen-bytes.bin
head -c 15123122 /dev/urandom >"$big"
head -c 1048576 /dev/urandom >"$mid"
head -c 16 /dev/urandom >"$small"
cat "$big" "$mid" "$small" >/dev/null # into the page cache

# A fast wrong answer is no answer: the analysis must agree with coreutils on every input.
for file in "$big" "$mid" "$small"; do
    fields=$("$bin/quillon-bench" "$file")
    for tool in md5sum sha1sum sha256sum; do
        digest=$("$tool" "$file" | cut -d' ' -f1)
        grep -q "$digest" <<<"$fields" || { echo "quillon-bench disagrees with $tool on $file" >&2; exit 1; }
    done
done

# The machine line.
python3 - "$work/machine.json" <<'EOF'
import json, os, platform, subprocess, sys, datetime
def first(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True).stdout.strip()
    except OSError:
        return "?"
model, flags = "?", ""
with open("/proc/cpuinfo") as cpuinfo:
    for line in cpuinfo:
        if line.startswith("model name") and model == "?":
            model = line.split(":", 1)[1].strip()
        if line.startswith("flags") and not flags:
            flags = line.split(":", 1)[1]
qt = first(["dpkg-query", "-W", "-f=${Version}", "libqt6core6"]) or "?"
json.dump({
    "cpu": model,
    "cores": os.cpu_count(),
    "sha_instructions": "sha_ni" in flags.split(),
    "openssl": first(["openssl", "version"]),
    "qt": qt,
    "kernel": platform.release(),
    "date": datetime.date.today().isoformat(),
}, open(sys.argv[1], "w"))
EOF

# Waits until the other processes leave the two cores mostly idle, so that one builder
# next door does not decide a figure; prints the busy share seen last.
wait_for_quiet() {
    python3 - "$1" <<'EOF'
import sys, time
def busy_share():
    def sample():
        fields = [int(v) for v in open("/proc/stat").readline().split()[1:]]
        idle = fields[3] + fields[4]
        return sum(fields), idle
    total1, idle1 = sample(); time.sleep(1.0); total2, idle2 = sample()
    return 1.0 - (idle2 - idle1) / max(1, total2 - total1)
deadline = time.monotonic() + float(sys.argv[1])
share = busy_share()
while share > 0.15 and time.monotonic() < deadline:
    share = busy_share()
print(f"{share:.2f}")
EOF
}

# CPU time, in clock ticks, that the whole machine and that this script's finished children
# and its servers have used so far, and the wall clock: two snapshots give the share of the
# cores that other processes took in between.
cpu_snapshot() {
    python3 - "$$" $xvfb_pid $service_pid $sway_pid <<'EOF'
import os, sys, time
def stat(pid):
    try:
        return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    except OSError:
        return None
machine = sum(int(v) for i, v in enumerate(open("/proc/stat").readline().split()[1:]) if i not in (3, 4))
shell = stat(sys.argv[1])
ours = int(shell[13]) + int(shell[14])  # the finished children's user and system time
for server in filter(None, map(stat, sys.argv[2:])):
    ours += int(server[11]) + int(server[12])  # a server's own user and system time
print(machine, ours, time.monotonic(), os.sysconf("SC_CLK_TCK"), os.cpu_count())
EOF
}

others_share() {
    python3 - "$1" "$2" <<'EOF'
import sys
m1, o1, t1, tick, cpus = map(float, sys.argv[1].split())
m2, o2, t2, _, _ = map(float, sys.argv[2].split())
print(f"{max(0.0, ((m2 - m1) - (o2 - o1)) / tick / (cpus * (t2 - t1))):.2f}")
EOF
}

# An X server of our own for the window figures; -displayfd picks a free display.
if command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s $work/display ]] && break
        sleep 0.1
    done
fi
display=
[[ -s $work/display ]] && display=:$(head -n1 "$work/display")
mkdir -m 700 "$work/runtime"

# Runs a program of ours on our display with Qt's X11 platform.
on_display() {
    DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime WAYLAND_DISPLAY= "$@"
}

# A slow report service on loopback for the lookup rows; the lookup's echo goes to 127.0.0.1.
service_origin=
service_authority=
if [[ -n $display && -x $bin/quillon-session-bench ]]; then
    mkdir "$work/service"
    python3 "$repo/bench/slow_server.py" "$work/service" >"$work/service/info.json" \
        2>>"$work/service.log" &
    service_pid=$!
    for _ in $(seq 100); do
        [[ -s $work/service/info.json ]] && break
        sleep 0.1
    done
    if [[ -s $work/service/info.json ]]; then
        service_origin=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["origin"])' \
            "$work/service/info.json")
        service_authority=$work/service/authority.pem
    fi
fi

# A Wayland session for the clipboard row: sway headless with Xwayland. sway refuses root, so
# as root it runs as nobody, and so does the program in it (sway's Xwayland lets in its own user
# only), from a copy in a folder that nobody may enter, with its input file beside it.
sway_env=()
as_sway_user=()
if command -v sway >/dev/null && command -v Xwayland >/dev/null &&
    [[ -x $bin/quillon-clipboard-drop-bench ]]; then
    sway_dir=$work/sway
    mkdir -p "$sway_dir/runtime"
    if ((EUID == 0)); then
        chmod 711 "$work"
        chmod 755 "$sway_dir"
        chown nobody:nogroup "$sway_dir/runtime"
        as_sway_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups -- env --chdir=/)
    fi
    chmod 700 "$sway_dir/runtime"
    cp "$bin/quillon-clipboard-drop-bench" "$bin/quillon-window-drop-bench" "$mid" "$big" "$sway_dir/"
    chmod 644 "$sway_dir/$(basename "$mid")" "$sway_dir/$(basename "$big")"
    # sway tells the X display of its Xwayland to a command it runs at start.
    printf 'xwayland enable\nexec sh -c '"'"'echo "$DISPLAY" > %s/display'"'"'\n' \
        "$sway_dir/runtime" >"$sway_dir/sway.conf"
    chmod 644 "$sway_dir/sway.conf"
    XDG_RUNTIME_DIR=$sway_dir/runtime HOME=$sway_dir/runtime WLR_BACKENDS=headless \
        WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        "${as_sway_user[@]}" sway -c "$sway_dir/sway.conf" 2>"$work/sway.log" &
    sway_pid=$!
    for _ in $(seq 100); do
        [[ -s $sway_dir/runtime/display ]] && break
        sleep 0.1
    done
    socket=$(find "$sway_dir/runtime" -maxdepth 1 -name 'wayland-*' ! -name '*.lock' -printf '%f\n' |
        head -n1)
    if [[ -s $sway_dir/runtime/display && -n $socket ]]; then
        sway_env=(XDG_RUNTIME_DIR="$sway_dir/runtime" HOME="$sway_dir/runtime"
            WAYLAND_DISPLAY="$socket" DISPLAY="$(head -n1 "$sway_dir/runtime/display")"
            QT_QPA_PLATFORM=wayland)
    fi
fi

# Runs a program of ours in the sway session with Qt's Wayland platform.
on_sway() {
    "${as_sway_user[@]}" env "${sway_env[@]}" "$@"
}

# Starts PROGRAM on our display through the launch probe; prints the probe's JSON line.
probe() {
    on_display "$bin/quillon-launch-probe" --settle 500 "$@" 2>>"$work/probe.log"
}

# Median-of-runs figures for one round, written as JSON files into the round's folder.
run_round() {
    local out=$1
    mkdir -p "$out"
    wait_for_quiet "$quiet_wait" >/dev/null
    local before
    before=$(cpu_snapshot)

    "$bin/quillon-drop-bench" "$big" 21 >"$out/drop.json"
    if [[ -n $display && -x $bin/quillon-clipboard-drop-bench ]]; then
        on_display "$bin/quillon-clipboard-drop-bench" "$mid" 7 >"$out/clipboard-drop.json" \
            2>>"$work/clipboard-drop.log" || true
    fi
    if ((${#sway_env[@]})); then
        on_sway "$sway_dir/quillon-clipboard-drop-bench" "$sway_dir/$(basename "$mid")" 7 \
            >"$out/clipboard-drop-sway.json" 2>>"$work/clipboard-drop-sway.log" || true
    fi
    if [[ -n $display && -x $bin/quillon-window-drop-bench ]]; then
        on_display "$bin/quillon-window-drop-bench" "$big" 81 >"$out/window-drop.json" \
            2>>"$work/window-drop.log" || true
        # The same drop with the file's digest on the clipboard, handed over by another X client.
        on_display "$bin/quillon-window-drop-bench" "$big" 81 --clipboard-holds-md5 \
            >"$out/window-drop-md5.json" 2>>"$work/window-drop-md5.log" || true
    fi
    if ((${#sway_env[@]})); then
        on_sway "$sway_dir/quillon-window-drop-bench" "$sway_dir/$(basename "$big")" 81 \
            --clipboard-holds-md5 >"$out/window-drop-md5-sway.json" \
            2>>"$work/window-drop-md5-sway.log" || true
    fi

    local name file runs
    # Debian's testing release has no hyperfine: the rows of whole processes are left out there.
    command -v hyperfine >/dev/null || echo "hyperfine is missing: no rows of whole processes" >&2
    for name in big mid small; do
        command -v hyperfine >/dev/null || break
        file=${!name}
        runs=30
        [[ $name == big ]] || runs=60
        hyperfine -N --style none --warmup 5 --runs "$runs" --export-json "$out/process-$name.json" \
            "$bin/quillon-bench $file" "rhash --md5 --sha1 --sha256 $file" \
            "$bin/quillon-startup-floor" "$bin/quillon-startup-floor $file" \
            "$bin/quillon-crypto-floor $file" >/dev/null 2>>"$work/hyperfine.log"
        # Three processes one after the other need a shell; hyperfine subtracts its start.
        hyperfine --style none --warmup 5 --runs "$runs" --export-json "$out/coreutils-$name.json" \
            "md5sum $file; sha1sum $file; sha256sum $file" >/dev/null 2>>"$work/hyperfine.log"
    done

    for _ in $(seq 15); do "$bin/quillon-curl-init-bench"; done >"$out/curl-init.jsonl"

    if [[ -n $display && -x $bin/quillon-launch-probe ]]; then
        local i
        for i in $(seq 13); do
            # Interleaved, so that a slow moment hits both programs; the first two warm up.
            probe "$bin/quillon-bare-window" >"$out/launch-bare.$i.json" || true
            if [[ -x $quillon ]]; then
                probe "$quillon" >"$out/launch-quillon.$i.json" || true
            fi
            probe "$bin/quillon-bare-window-curl" >"$out/launch-bare-curl.$i.json" || true
            probe "$bin/quillon-bare-window-curl" --curl-init >"$out/launch-bare-curl-init.$i.json" || true
        done
        rm -f "$out"/launch-*.1.json "$out"/launch-*.2.json
    fi

    if [[ -n $service_origin ]]; then
        for i in $(seq 5); do
            on_display "$bin/quillon-session-bench" "$big" "$service_origin" "$service_authority" \
                >"$out/session.$i.json" 2>>"$work/session.log" || true
        done
        # What libcurl, OpenSSL and one TLS handshake take by themselves, against the same service.
        for i in $(seq 5); do
            "$bin/quillon-tls-yardstick" "$service_origin" "$service_authority" \
                >"$out/yardstick.$i.json" 2>>"$work/yardstick.log" || true
        done
        if ! grep -qs peak_rss "$out"/session.*.json; then
            echo "no session ended with a summary:" >&2
            tail -n 5 "$work/session.log" >&2
        fi
    fi
    others_share "$before" "$(cpu_snapshot)" >"$out/others-share"
}

for round in $(seq "$rounds"); do
    for attempt in $(seq 0 "$retries"); do
        echo "round $round of $rounds..." >&2
        rm -rf "$work/round-$round"
        run_round "$work/round-$round"
        share=$(cat "$work/round-$round/others-share")
        # A round during which a build ran next door measures the build, not the program.
        python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) <= 0.2 else 1)" "$share" && break
        echo "other processes took ${share} of the cores during the round" >&2
    done
done

report_args=("$work")
if ((update_readme)); then
    report_args+=(--readme "$repo/bench/README.md")
fi
if [[ ! -x $quillon ]]; then
    report_args+=(--no-window)
fi
python3 "$repo/bench/report.py" "${report_args[@]}"

# A drop through a real drag from Thunar, on X11 (Openbox) and Wayland (sway): the desktop's part
# and the window's, printed as the program measures them. It starts desktops of its own, and
# its figures are not in the table above.
have_all() {
    local program
    for program; do
        command -v "$program" >/dev/null || return 1
    done
}
if [[ -x $bin/quillon-drag-bench ]] && have_all thunar openbox sway xdotool import; then
    echo
    echo "Real drags (medians of 5; bench/drag_bench.cpp):"
    if ! "$bin/quillon-drag-bench" "$bin/quillon-drag-window" 5 >"$work/drag.out" 2>>"$work/drag.log"; then
        echo "  no real drag could be measured; the end of its log:"
        tail -n 5 "$work/drag.log"
    fi
    sed 's/^/  /' "$work/drag.out"
fi
