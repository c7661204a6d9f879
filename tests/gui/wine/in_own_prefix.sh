#!/usr/bin/env bash
# Runs a Windows test program under wine in a prefix of its own, with the X display it was given
# (xvfb-run), so that its windows meet no other test's and its wine server ends with it:
#   in_own_prefix.sh PREFIX PROGRAM [ARGS...]
set -euo pipefail
export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
shift
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
wine "$@"
