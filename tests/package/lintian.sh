#!/usr/bin/env bash
# lintian on the .deb: no error and no warning (an override would carry its reason in
# debian/scrivo.lintian-overrides). The informational tags are printed, not failed on.
#   lintian.sh OUT_DIR
set -euo pipefail
deb=$(ls "$1"/scrivo_*.deb)
lintian --version
lintian --info --display-info --fail-on error,warning --suppress-tags-from-file /dev/null "$deb" ||
  { echo "FAIL: lintian reports errors or warnings (above)" >&2; exit 1; }
echo "PASS: lintian"
