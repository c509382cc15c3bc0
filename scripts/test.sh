#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, GL, program, fuzz replay).
# Extra arguments go to ctest (for example: -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
ctest --preset default "$@"
