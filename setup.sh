#!/usr/bin/env bash
# Sets everything up on a Debian 12 machine (as root), builds the plug-in,
# the host emulator and the tools, and runs the demo of the main job.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
BUILD="$PWD/build" demo/run.sh
