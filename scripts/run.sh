#!/usr/bin/env bash
# Quick start: installs what is needed, builds the Release preset and starts Quillon.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset release
cmake --build --preset release
exec build/release/src/shell/quillon
