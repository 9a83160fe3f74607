#!/usr/bin/env bash
# Quick start: installs what is needed, builds the program alone with the Release preset and
# starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset release
cmake --build --preset release --target quillon
exec build/release/src/shell/quillon
