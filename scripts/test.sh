#!/usr/bin/env bash
# Installs what is needed, checks that every tracked C++ file is formatted as .clang-format says,
# then builds and runs every test headless: the whole suite under
# AddressSanitizer with UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer,
# each fuzz target for a bounded time (the release's clang, libFuzzer), and last the whole suite
# on the Release build (with a session of the window under valgrind's memcheck), whose CTest
# summary ends the output.
# Warnings are errors here. Presets named on the command line run alone, in that order
# (scripts/test.sh release).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --tests
export QUILLON_WERROR=ON
export QT_QPA_PLATFORM=offscreen

echo "=== format ==="
# One pinned clang-format: each major version formats some constructs its own way.
if command -v clang-format-14 >/dev/null; then
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror
else
    echo "format check skipped: clang-format-14, the pinned version, is not on this release"
fi

presets=("$@")
((${#presets[@]})) || presets=(asan tsan fuzz release)
failed=0
for preset in "${presets[@]}"; do
    echo "=== ${preset} ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    # The real drags first, where the preset has them, each row's result shown (CTest keeps a
    # passing test's lines to itself), then the rest, whose summary ends the preset's output.
    if ctest --preset "$preset" -N -L drag | grep -q '^Total Tests: [1-9]'; then
        ctest --preset "$preset" -L drag || failed=1
        echo "Real drags, one row per desktop, file manager and program's platform:"
        # A file manager's message without its line end may come before a row's result.
        grep -ohE '(PASS|SKIP|FAIL!) +: DesktopDragTests::drag\(.*|^   Loc: .*' \
            "build/$preset/Testing/Temporary/LastTest.log" | sed 's/^/  /' || true
        ctest --preset "$preset" -LE drag || failed=1
    else
        ctest --preset "$preset" || failed=1
    fi
done
exit "$failed"
