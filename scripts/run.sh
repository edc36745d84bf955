#!/usr/bin/env bash
# Installs the dependencies, builds everything and starts Quorvel (under xvfb-run when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"
if [ -x build/bin/Quorvel ]; then
  prog=(build/bin/Quorvel)
else
  # Until the desktop program exists, run the merge benchmark.
  prog=(build/bin/merge_bench)
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "${prog[@]}" "$@"
fi
exec "${prog[@]}" "$@"
