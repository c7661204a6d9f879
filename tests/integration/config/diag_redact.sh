#!/bin/sh
# diag_redact.sh SCRIVO_DIAG: a body on standard input comes out redacted, byte for byte.
set -eu
diag=$1
body='{"user": {"rrn" : 66000000601 , "lang": "nl"}, "certificateChain": ["MIIB", "MIIA"], "signatures": []}'
expected='{"user": {"rrn" : "redacted" , "lang": "nl"}, "certificateChain": "redacted", "signatures": []}'
actual=$(printf '%s' "$body" | "$diag" redact)
if [ "$actual" != "$expected" ]; then
    printf 'expected: %s\nactual:   %s\n' "$expected" "$actual"
    exit 1
fi
# An empty body stays empty.
[ -z "$(printf '' | "$diag" redact)" ]
