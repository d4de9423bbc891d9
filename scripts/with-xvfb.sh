#!/usr/bin/env bash
# Runs a command on a private virtual X display (Xvfb) that lives as long as the command.
# The display number is chosen by the server itself, so it never collides with another one.
# ORVAN_XVFB_SCREEN sets the screen (default 1920x1080x24).
set -euo pipefail
screen=${ORVAN_XVFB_SCREEN:-1920x1080x24}
fdfile=$(mktemp)
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$screen" 3>"$fdfile" 2>/dev/null &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$fdfile"; }
trap cleanup EXIT
for _ in $(seq 1 100); do
  [ -s "$fdfile" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "with-xvfb: Xvfb failed to start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$fdfile" ] || { echo "with-xvfb: Xvfb did not report a display" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$fdfile")"
echo "with-xvfb: virtual display $DISPLAY ($screen)" >&2
set +e
"$@"
status=$?
exit $status
