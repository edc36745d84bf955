#!/usr/bin/env bash
# scripts/run.sh without a display, stopped with kill: xvfb-run, the virtual screen and Quorvel
# end with it, and so does the Velkin that the next start opens after such a stop; nothing of
# them is left in the temporary folder. The script itself runs unchanged in a copy of the
# repository whose installing and building are stubbed, on the programs already built.
# Arguments: the source folder and the folder of the built programs.
set -euo pipefail
source_dir=$1
bin_dir=$2

work=$(mktemp -d)
home=$work/home
# Processes of this test: every one of them carries its HOME.
ours() {
  local environ pid
  for environ in $(grep -lzxF "HOME=$home" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)"
  done
}
cleanup() {
  local pid name
  while read -r pid name; do
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  done < <(ours)
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  ours >&2
  exit 1
}

mkdir -p "$work/repo/scripts" "$work/repo/build" "$work/stubs" "$home" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
cp "$source_dir/scripts/run.sh" "$work/repo/scripts/run.sh"
printf '#!/bin/sh\nexit 0\n' > "$work/repo/scripts/install-deps.sh"
printf '#!/bin/sh\nexit 0\n' > "$work/stubs/cmake"
chmod +x "$work/stubs/cmake"
ln -s "$bin_dir" "$work/repo/build/bin"

# Waits up to 60 s for a process of this test with that name.
wait_for() {
  local i
  for i in $(seq 600); do
    if ours | grep -q " $1\$"; then
      return 0
    fi
    sleep 0.1
  done
  fail "no $1 started"
}

# Starts the script as a user would without a display, waits for the program named, stops the
# script with TERM and checks that everything it started has ended.
run_and_stop() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" TMPDIR="$work/tmp" \
    XDG_RUNTIME_DIR="$work/runtime" PATH="$work/stubs:$PATH" \
    bash "$work/repo/scripts/run.sh" > "$work/run.log" 2>&1 &
  local script=$!
  wait_for "$1"
  sleep 1
  kill -TERM "$script"
  local status=0
  wait "$script" || status=$?
  [ "$status" -eq 143 ] || fail "run.sh exited with $status, not 143"
  local i
  for i in $(seq 100); do
    [ -z "$(ours)" ] && break
    sleep 0.1
  done
  [ -z "$(ours)" ] || fail "still running 10 s after run.sh was stopped"
  [ -z "$(ls -A "$work/tmp")" ] || fail "left in the temporary folder: $(ls -A "$work/tmp")"
}

run_and_stop Quorvel
# The stop left the run log without its clean end: the next start opens Velkin, in a session of
# its own, which must end with the virtual screen.
run_and_stop Velkin
echo "run.sh ended everything it started, twice"
