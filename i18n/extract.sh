#!/usr/bin/env bash
# Extracts every translatable text of the program's sources into a template (stdout or $1).
# Core code translates through tr() (app/translate.h) and marks texts kept for later with trLater(); the
# application translates through trw(); toolkit code may use _(), wxTRANSLATE (also to mark texts in
# tables) or wxGetTranslation. Default texts handed to errors.cpp's orDefault() are translated there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-/dev/stdout}
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t sources < <(find app backend card client config core flows ipc platform ui vcard watchdog broker \
    -name '*.cpp' -o -name '*.h' 2>/dev/null | LC_ALL=C sort)
xgettext() {
    command xgettext --language=C++ --from-code=UTF-8 --no-wrap --sort-by-file \
        --package-name=scrivo --msgid-bugs-address=none "$@"
}
xgettext --keyword=tr --keyword=trw --keyword=trLater --keyword=_ --keyword=wxTRANSLATE --keyword=wxGetTranslation \
    --keyword=orDefault:2 -o "$work/marked.pot" "${sources[@]}"

msgcat --use-first --no-wrap --sort-by-file -o "$out" "$work/marked.pot"
