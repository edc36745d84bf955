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
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/Quorvel "$@"
fi

# Without a display, xvfb-run, the virtual screen and Quorvel (with what it starts) run in a
# session of their own, and a signal to this script ends them all: killed by itself, xvfb-run
# would leave the other two running. Velkin, which Quorvel starts in a session of its own, ends
# with the virtual screen. The X authority file is ours, so that nothing of xvfb-run's is left.
xauth_dir="$(mktemp -d)"
trap 'rm -rf "$xauth_dir"' EXIT
setsid xvfb-run -a -f "$xauth_dir/Xauthority" -s "-screen 0 1600x1000x24" build/bin/Quorvel "$@" &
session=$!

stop() {
  trap '' INT TERM HUP
  kill -TERM -- "-$session" 2>/dev/null || true
  wait "$session" 2>/dev/null || true
  exit $((128 + $1))
}
trap 'stop 2' INT
trap 'stop 15' TERM
trap 'stop 1' HUP

status=0
wait "$session" || status=$?
exit "$status"
