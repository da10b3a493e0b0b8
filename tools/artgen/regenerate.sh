#!/bin/sh
# Rebuilds the artwork generator and redraws the committed pictures of both programs.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-a1}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
ninja -C "$build" artgen
QT_QPA_PLATFORM=offscreen "$build/tools/artgen/artgen" "$root/launcher/art" "$root/server/art"
