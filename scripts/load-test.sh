#!/usr/bin/env bash
# Runs the tests that start real desktops again and again on a busy machine, as a shared CI
# runner is: one busy loop per core runs beside them for the whole time. Each run's CTest output
# is kept, and the closing line counts the runs that passed and failed.
#   scripts/load-test.sh [RUNS [PRESET [CTEST ARGUMENT...]]]
# RUNS defaults to 10 and PRESET to release; the CTest arguments default to `-L desktop`, the
# desktop-labelled tests. The preset must have been built (scripts/test.sh PRESET builds it).
# Every test's own lines are kept (CTest's verbose output), and the lines that tell where a
# desktop did not do its part and a row tried again or skipped are shown after each run.
# Works inside a root of scripts/debian.sh too:
#   scripts/debian.sh 13 scripts/load-test.sh 10
# The logs go to build/PRESET/load-test/run-N.log. QUILLON_BUSY_LOOPS sets another number of busy
# loops (two series side by side, each with half the loops, load the machine as one does).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10}
preset=${2:-release}
shift $(($# < 2 ? $# : 2))
selection=("$@")
((${#selection[@]})) || selection=(-L desktop)
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/load-test.sh [RUNS [PRESET [CTEST ARGUMENT...]]]" >&2
    exit 2
fi
if [[ ! -f build/$preset/CTestTestfile.cmake ]]; then
    echo "build/$preset is not built: run scripts/test.sh $preset first" >&2
    exit 1
fi

logs=build/$preset/load-test
mkdir -p "$logs"
export QT_QPA_PLATFORM=offscreen

# One busy loop per core, at the tests' own priority, gone with this script, as is a run that
# is still going when the script is stopped.
loops=()
tests=
stop_loops() {
    [[ -z $tests ]] || kill -- "-$tests" 2>/dev/null || true
    ((${#loops[@]})) && kill "${loops[@]}" 2>/dev/null
    wait 2>/dev/null || true
}
trap stop_loops EXIT
trap 'exit 143' TERM INT
busy=${QUILLON_BUSY_LOOPS:-$(nproc)}
for ((core = 0; core < busy; ++core)); do
    bash -c 'while :; do :; done' &
    loops+=($!)
done
echo "$busy busy loops running: ${loops[*]}"

passed=0 failed=0
for ((run = 1; run <= runs; ++run)); do
    log=$logs/run-$run.log
    start=$SECONDS
    # In a process group of its own, so that a stop reaches the test and its desktops too.
    setsid ctest --preset "$preset" "${selection[@]}" --verbose >"$log" 2>&1 &
    tests=$!
    if wait "$tests"; then
        passed=$((passed + 1))
        result=passed
    else
        failed=$((failed + 1))
        result=FAILED
    fi
    tests=
    echo "run $run: $result in $((SECONDS - start)) s ($log)"
    # What the desktops did not do, and the rows that were started again or skipped for it.
    grep -E 'attempt [0-9]|copy [0-9]|opened again|started again|SKIP ' "$log" |
        sed 's/^[0-9]*: /    /' | head -n 20 || true
    if [[ $result == FAILED ]]; then
        grep -E '^(FAIL!|   Loc:|SKIP |QWARN|.*\*\*\*Failed|.*Not Run)' "$log" | head -n 20 || true
    fi
done
echo "load-test: $passed passed, $failed failed"
((failed == 0))
