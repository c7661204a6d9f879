#!/usr/bin/env bash
# Brings nl.po, fr.po and de.po up to date with the sources: new texts arrive untranslated, texts
# that are gone are dropped. Translate the new entries, then run check.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pot=$(mktemp --suffix=.pot)
trap 'rm -f "$pot"' EXIT
"$here/extract.sh" "$pot"
for lang in nl fr de; do
    msgmerge --quiet --update --backup=none --no-fuzzy-matching --no-wrap --sort-by-file \
        "$here/$lang.po" "$pot"
    msgattrib --no-obsolete --no-wrap -o "$here/$lang.po" "$here/$lang.po"
done
