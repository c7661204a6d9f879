#!/usr/bin/env bash
# The certificate retrieval through the real program, end to end, under Xvfb:
#   retrieve_e2e.sh eid|wallet BUILD_DIR SHOT_DIR
# scrivo runs on its test peers with the means preset in its settings (so the home dialog is
# skipped and the card's cached request expects no dialog at all); scrivo-client asks as a signing tool
# does; xdotool types into scrivo's PIN dialog, or the test service is told that the wallet app
# scanned and confirmed. The first answer must be OK with the certificate, the certificate must be
# in the user's store, and with the card a second request must be answered from the cache with no
# window shown.
set -euo pipefail
means=$1 build=$2 shots=$3
root=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$shots"
rm -f "$shots/$means"-*.png

failshot=$shots/$means-failed.png
# shellcheck source=e2e_env.sh
. "$(dirname "$0")/e2e_env.sh"
shot() { import -window root "$shots/$means-$1.png" 2>/dev/null || true; }
wait_dialog() {
  for _ in $(seq 300); do dialog && return 0; sleep 0.1; done
  fail "no scrivo dialog showed"
}

start_service
control() {
  curl -s --fail -H "X-Control-Token: $control_token" -d "$2" \
    "http://127.0.0.1:$control_port$1" >/dev/null
}
# The card's holder and the wallet app's user both have their account already.
control /control/account '{"nationalNumber":"33000000301","firstName":"Alice","lastName":"Specimen"}'
control /control/account '{"nationalNumber":"55000000501","firstName":"Anna","lastName":"Veldan"}'
control /control/config '{"scanMs":3600000,"confirmMs":3600000,"retryAfter":200}'

if [ "$means" = eid ]; then
  start_card_peers
fi
printf '[user]\nauthentication_method=%s\n' "$means" >"$SCRIVO_CONFIG_DIR/scrivo_settings.ini"

start_vreader
start_scrivo

client=$build/client/scrivo-client
timeout 120 "$client" retrieve >"$work/first.out" &
asker=$!
if [ "$means" = eid ]; then
  w=$(wait_dialog)
  sleep 1 && shot 1-pin-dialog
  xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus "$w" || true
  xdotool type --delay 50 1234
  shot 2-pin-typed
  xdotool key Return
else
  wait_dialog >/dev/null
  # The dialog shows the code once its first poll has been answered.
  for _ in $(seq 200); do
    polled=$(curl -s --fail -H "X-Control-Token: $control_token" \
      -d '{"path":"/srvremotesign/wallet/poll"}' "http://127.0.0.1:$control_port/control/last" |
      python3 -c 'import json,sys; print(json.load(sys.stdin).get("count", 0))' 2>/dev/null || echo 0)
    [ "$polled" -gt 0 ] && break
    sleep 0.1
  done
  [ "$polled" -gt 0 ] || fail "the wallet dialog never polled"
  sleep 0.5 && shot 1-wallet-code
  control /control/wallet '{"step":"scan"}' || fail "the service refused the scan"
  sleep 1 && shot 2-wallet-scanned
  control /control/wallet '{"step":"confirm"}' || fail "the service refused the confirmation"
fi
wait $asker || fail "scrivo-client retrieve failed: $(cat "$work/first.out")"
shot 3-after-answer
[ "$(head -1 "$work/first.out")" = OK ] || fail "first answer: $(head -3 "$work/first.out")"
maps_web_engine && fail "the retrieval loaded the web engine"

python3 - "$work/first.out" "$work/cert.der" <<'PY' || fail "the answer carries no certificate"
import base64, json, sys
doc = json.loads(open(sys.argv[1]).read().split("\n", 2)[2])
open(sys.argv[2], "wb").write(base64.b64decode(doc["signingCertificate"]))
PY
subject=$(openssl x509 -inform DER -in "$work/cert.der" -noout -subject -nameopt oneline) ||
  fail "the certificate does not parse"
echo "certificate: $subject"
holder=Specimen
[ "$means" = eid ] || holder=Veldan
case $subject in *"$holder"*) ;; *) fail "not the user's certificate: $subject" ;; esac
tp=$(openssl x509 -inform DER -in "$work/cert.der" -noout -fingerprint -sha1 | cut -d= -f2 |
  tr -d : | tr 'A-F' 'a-f')
[ -f "$SCRIVO_CERTSTORE_DIR/$tp.der" ] || fail "the certificate is not in the user's store"
cmp -s "$SCRIVO_CERTSTORE_DIR/$tp.der" "$work/cert.der" || fail "the store holds another certificate"

# A wallet retrieval always logs in through the wallet dialog again (its cached session serves
# the signing only), so the cached request is the card's case.
if [ "$means" = wallet ]; then
  echo "PASS $means"
  exit 0
fi
# The second request: from the cache, no dialog, and the same certificate.
for _ in $(seq 50); do dialog >/dev/null || break; sleep 0.1; done
dialog >/dev/null && fail "a dialog is still open after the first answer"
timeout 60 "$client" retrieve >"$work/second.out" &
asker=$!
seen=0 polls=0
while kill -0 $asker 2>/dev/null; do
  dialog >/dev/null && { seen=1; shot 4-unexpected-dialog; }
  polls=$((polls + 1))
  [ $polls != 100 ] || shot 4-cached-request-still-waiting
  sleep 0.05
done
wait $asker || fail "second retrieve failed: $(cat "$work/second.out")"
[ "$(head -1 "$work/second.out")" = OK ] || fail "second answer: $(head -3 "$work/second.out")"
[ $seen = 0 ] || fail "the cached request showed a dialog"
python3 - "$work/second.out" "$work/cert.der" <<'PY' || fail "the cached answer differs"
import base64, json, sys
doc = json.loads(open(sys.argv[1]).read().split("\n", 2)[2])
sys.exit(base64.b64decode(doc["signingCertificate"]) != open(sys.argv[2], "rb").read())
PY
shot 5-after-cached-answer
echo "PASS $means"
