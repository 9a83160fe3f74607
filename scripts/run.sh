#!/usr/bin/env bash
# Quick start: installs what building and running need, builds the program alone with the
# Release preset (without the tests) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset release -DQUILLON_BUILD_TESTS=OFF
cmake --build --preset release --target quillon
exec build/release/src/shell/quillon
