#!/usr/bin/env bash
# Extracts every translatable text of the program's sources into a template (stdout or $1).
# Core code translates through tr() (app/translate.h), the application through trw(); toolkit code
# may use _(), wxTRANSLATE (also to mark texts in tables) or
# wxGetTranslation. Default texts handed to errors.cpp's orDefault() are translated there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-/dev/stdout}
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t sources < <(find app backend card client config ipc platform ui watchdog broker \
    -name '*.cpp' -o -name '*.h' 2>/dev/null | LC_ALL=C sort)
xgettext() {
    command xgettext --language=C++ --from-code=UTF-8 --no-wrap --sort-by-file \
        --package-name=scrivo --msgid-bugs-address=none "$@"
}
xgettext --keyword=tr --keyword=trw --keyword=_ --keyword=wxTRANSLATE --keyword=wxGetTranslation \
    --keyword=orDefault:2 -o "$work/marked.pot" "${sources[@]}"

# Core code has no wxTRANSLATE, so the texts it hands to tr() through a variable are found here.
# The virtual reader client's fail(text) and fail(logText, exceptionText) show the last argument
# to the user (only this file: other fail() helpers throw their text untranslated).
xgettext --keyword=fail:1,1t --keyword=fail:2,2t -o "$work/vreader.pot" card/vreader_client.cpp

# Texts kept in named constants: file, then the literal exactly as the source writes it. A text
# that is no longer in its file stops the extraction, so this list cannot go stale unnoticed.
{
    printf 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
    while IFS=$'\t' read -r file literal; do
        line=$(grep -nF -- "$literal" "$file" | head -n 1 | cut -d: -f1 || true)
        if [ -z "$line" ]; then
            echo "i18n: $file no longer has $literal (update i18n/extract.sh)" >&2
            exit 1
        fi
        printf '\n#: %s:%s\nmsgid %s\nmsgstr ""\n' "$file" "$line" "$literal"
    done <<'LIST'
ipc/listener_service.cpp	"scrivo is busy with another action, please finalize it first."
ipc/listener_service.cpp	"scrivo internal error"
LIST
} >"$work/constants.pot"

msgcat --use-first --no-wrap --sort-by-file -o "$out" \
    "$work/marked.pot" "$work/vreader.pot" "$work/constants.pot"
