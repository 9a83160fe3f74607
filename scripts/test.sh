#!/usr/bin/env bash
# Installs what is needed, checks that every tracked C++ file is formatted as .clang-format says,
# then builds and runs every test headless: the whole suite on the Release build (with a session
# of the window under valgrind's memcheck), the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and each fuzz target for
# a bounded time (the release's clang, libFuzzer); a table of where the time went ends the output.
# The Release suite comes first: its real drags spend most of their time waiting on the
# desktops, and the sanitizer builds, the longest, fill those waits.
# Warnings are errors here. Presets named on the command line run alone, in that order
# (scripts/test.sh release).
#   scripts/test.sh [--build-only] [PRESET...]
# --build-only installs and builds, and runs no check and no test (.ci/run builds a release's
# tree beside another's tests this way).
# The presets after the first build one after another from the start, beside the first one's
# build and then its tests, below the tests' priority (the desktop tests are proven on a busy
# machine, scripts/load-test.sh), and each preset's output is shown whole, in order. The fuzz
# targets, core-bound for their own seconds each, wait for the last build to end and then run
# beside the tests after them (the threaded ones, which mostly wait); their output comes last.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/timing.sh
. scripts/timing.sh

build_only=false
if [[ ${1:-} == --build-only ]]; then
    build_only=true
    shift
fi

part "packages" scripts/deps.sh --tests
export QUILLON_WERROR=ON
export QT_QPA_PLATFORM=offscreen

format_check() {
    # One pinned clang-format: each major version formats some constructs its own way.
    if command -v clang-format-14 >/dev/null; then
        git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror
    else
        echo "format check skipped: clang-format-14, the pinned version, is not on this release"
    fi
}
if ! $build_only; then
    echo "=== format ==="
    part "format" format_check
fi

presets=("$@")
((${#presets[@]})) || presets=(release asan fuzz tsan)

build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}

run_tests() {
    local preset=$1 failed=0
    # The real drags first, where the preset has them, each row's result shown (CTest keeps a
    # passing test's lines to itself), then the rest, whose summary ends the preset's output.
    # The rest run two at a time: most of them wait (on a desktop, a server, a deadline), and no
    # two desktops' tests run together (their CTest lock). The fuzz targets, each bound to its
    # own seconds and core-bound, run two at a time.
    if ctest --preset "$preset" -N -L drag | grep -q '^Total Tests: [1-9]'; then
        ctest --preset "$preset" -L drag || failed=1
        echo "Real drags, one row per desktop, file manager and program's platform:"
        # A file manager's message without its line end may come before a row's result.
        grep -ohE '(PASS|SKIP|FAIL!) +: DesktopDragTests::drag\(.*|^   Loc: .*' \
            "build/$preset/Testing/Temporary/LastTest.log" | sed 's/^/  /' || true
        ctest --preset "$preset" -LE drag --parallel 2 || failed=1
    else
        ctest --preset "$preset" --parallel 2 || failed=1
    fi
    return "$failed"
}

if $build_only; then
    for preset in "${presets[@]}"; do
        echo "=== ${preset}: build ==="
        part "$preset build" build "$preset"
    done
    exit 0
fi

# The first preset builds in the foreground; the others build one after another in the
# background from the start, below the tests' priority, each one's output kept and shown before
# its tests.
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
if ((${#presets[@]} > 1)); then
    (
        renice -n 5 -p "$BASHPID" >/dev/null
        for next in "${presets[@]:1}"; do
            status=0
            part "$next build" build "$next" >"$logs/$next-build.log" 2>&1 || status=$?
            echo "$status" >"$logs/$next-build.status"
        done
    ) &
    chain=$!
fi
# built PRESET: whether a preset of the chain was built, once its build has ended. A chain that
# ended without its status (killed) leaves the preset unbuilt.
built() {
    local status_file=$logs/$1-build.status
    until [[ -f $status_file ]] || ! kill -0 "$chain" 2>/dev/null; do sleep 1; done
    cat "$logs/$1-build.log"
    [[ -f $status_file && $(<"$status_file") == 0 ]]
}

# test_preset PRESET: its tests once it is built; false if it failed or was not built.
test_preset() {
    local preset=$1
    echo "=== ${preset} ==="
    if built "$preset"; then
        part "$preset tests" run_tests "$preset"
    else
        echo "${preset}: not built, so not tested"
        return 1
    fi
}

failed=0
fuzz_beside=
for ((i = 0; i < ${#presets[@]}; ++i)); do
    preset=${presets[i]}
    if ((i == 0)); then
        echo "=== ${preset} ==="
        if part "$preset build" build "$preset"; then
            part "$preset tests" run_tests "$preset" || failed=1
        else
            echo "${preset}: not built, so not tested"
            failed=1
        fi
    elif [[ $preset == fuzz ]] && ((i < ${#presets[@]} - 1)); then
        (
            while kill -0 "$chain" 2>/dev/null; do sleep 1; done
            test_preset fuzz
        ) >"$logs/fuzz-tests.log" 2>&1 &
        fuzz_beside=$!
    else
        test_preset "$preset" || failed=1
    fi
done
if [[ -n $fuzz_beside ]]; then
    wait "$fuzz_beside" || failed=1
    cat "$logs/fuzz-tests.log"
fi
wait
print_parts
exit "$failed"
