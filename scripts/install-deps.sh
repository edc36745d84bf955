#!/usr/bin/env bash
# Installs every Debian package Quorvel needs to build, run and test. Safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev
  libhalide14-0-dev
  qtbase5-dev qttools5-dev qttools5-dev-tools
  libopencv-core-dev libopencv-imgproc-dev
  libtiff-dev libraw-dev libexempi-dev libjpeg-dev zlib1g-dev
  libcurl4-openssl-dev
  xvfb xauth libraw-bin libimage-exiftool-perl libjpeg-tools dcraw
  clang-14 libclang-rt-14-dev
  fonts-wqy-microhei dbus-daemon
  qttranslations5-l10n
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
