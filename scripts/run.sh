#!/usr/bin/env bash
# Installs the dependencies, builds what the program needs and starts Quorvel (under xvfb-run when
# there is no display). Only Quorvel, Velkin, the converter and the translations are built: the
# tests, the benchmarks and the pipeline's debug and profile builds wait for scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" \
  --target Quorvel Velkin quorvel-dng-converter quorvel_translations velkin_translations
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/Quorvel "$@"
fi
exec build/bin/Quorvel "$@"
