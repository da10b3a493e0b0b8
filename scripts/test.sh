#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, runs every test;
# then the engine and jetdb cross-built for Windows, their tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci --output-on-failure --timeout 600
# The engine and jetdb for Windows, tested under Wine.
bash scripts/test-windows.sh
