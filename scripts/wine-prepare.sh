#!/usr/bin/env bash
# Creates and warms the Wine prefix used by the Windows tests (WINEPREFIX must be set), so
# that the first test does not pay for it and the wine server does not inherit ctest's pipes.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must be set}"
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineboot --init >/dev/null 2>&1 </dev/null || wine wineboot --init >/dev/null 2>&1 </dev/null
wineserver -w
# Exact relative mouse moves: no pointer acceleration.
wine reg add 'HKCU\Control Panel\Mouse' /v MouseSpeed /t REG_SZ /d 0 /f >/dev/null 2>&1 </dev/null
wine reg add 'HKCU\Control Panel\Mouse' /v MouseThreshold1 /t REG_SZ /d 0 /f >/dev/null 2>&1 </dev/null
wine reg add 'HKCU\Control Panel\Mouse' /v MouseThreshold2 /t REG_SZ /d 0 /f >/dev/null 2>&1 </dev/null
# Windows run in one virtual desktop: display mode changes work there and nothing depends on
# a window manager.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f >/dev/null 2>&1 </dev/null
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1920x1080 /f >/dev/null 2>&1 </dev/null
wineserver -w
echo "wine-prepare: prefix ready at $WINEPREFIX"
