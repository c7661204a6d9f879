#!/usr/bin/env bash
# Fails when a translatable text of the sources has no translation in one of the catalogs (missing,
# empty or fuzzy), or when msgfmt rejects a catalog.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pot=$(mktemp --suffix=.pot)
trap 'rm -f "$pot"' EXIT
"$here/extract.sh" "$pot"
status=0
for lang in nl fr de; do
    po="$here/$lang.po"
    if ! msgfmt --check --check-accelerators --statistics -o /dev/null "$po"; then
        echo "i18n: msgfmt rejects $lang.po" >&2
        status=1
    fi
    # Untranslated and fuzzy entries count as missing.
    if ! msgcmp "$po" "$pot"; then
        echo "i18n: $lang.po lacks translations of the texts above (run i18n/update.sh)" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "i18n: every text of $(( $(grep -c '^msgid "' "$pot") - 1 )) is translated into nl, fr and de"
exit $status
