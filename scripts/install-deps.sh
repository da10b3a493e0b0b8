#!/usr/bin/env bash
# Installs what the project needs to build, run and test on Debian 12; only what is missing.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools libgl1-mesa-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libsqlite3-dev
  fonts-wqy-microhei xvfb x11-apps imagemagick xauth
  mdbtools liblnk-utils iputils-ping python3 clang xdotool curl openssl
  g++-mingw-w64-x86-64 googletest wine wine64
)
# node and npm may come from elsewhere on the machine; take Debian's only when absent
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
