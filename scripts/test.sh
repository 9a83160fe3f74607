#!/usr/bin/env bash
# Installs what is needed, checks that every tracked C++ file is formatted as .clang-format says,
# then builds and runs every test headless: the whole suite under
# AddressSanitizer with UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer,
# each fuzz target for a bounded time (clang, libFuzzer), and last the whole suite on the
# Release build (with a session of the window under valgrind's memcheck), whose CTest summary
# ends the output.
# Warnings are errors here.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
export QUILLON_WERROR=ON
export QT_QPA_PLATFORM=offscreen

echo "=== format ==="
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror

for preset in asan tsan fuzz release; do
    echo "=== ${preset} ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
