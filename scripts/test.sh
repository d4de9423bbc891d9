#!/usr/bin/env bash
# Sets everything up, builds and runs every test: the Linux build (Debug with ASan and UBSan)
# and its tests, then the Windows cross build with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== Linux build and tests"
cmake --preset dev
cmake --build --preset dev
ctest --preset dev

echo "== Fuzzing the parsers of outside input"
scripts/fuzz.sh

echo "== Windows cross build and tests under Wine"
cmake --preset windows-cross
cmake --build --preset windows-cross
export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
scripts/wine-prepare.sh
scripts/with-xvfb.sh ctest --preset windows-cross
wineserver -k 2>/dev/null || true
echo "== all tests passed"
