#!/usr/bin/env bash
# Sets everything up, builds Orvan and runs it. On a machine without a desktop (no DISPLAY),
# Orvan gets a private virtual X display to capture.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release
cmake --build --preset release --target orvan
orvan=build/release/runner/orvan
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no desktop found (DISPLAY is unset); starting a private virtual X display for Orvan to capture"
  exec scripts/with-xvfb.sh "$orvan" --headless "$@"
fi
exec "$orvan" --headless "$@"
