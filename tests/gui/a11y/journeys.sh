#!/usr/bin/env bash
# Whole journeys through the real program under Xvfb by key presses only (xdotool, no pointer
# event), each dialog on the way read as a screen reader reads it first:
#   journeys.sh JOURNEY BUILD_DIR SHOT_DIR
# eid-retrieval: the certificate retrieved with the eID card, the PIN typed into its dialog.
# onboarding: a new user's wallet login, then the wizard from its overview to the agreement signed
#   in the wallet app.
# settings: from the home dialog to the settings, the proxy changed in its list and saved with
#   Done, then back in the home dialog the wallet retrieval.
# bulk-signing: after a wallet retrieval, two documents signed in the wallet app; between the
#   scan and the confirmation the documents' details are opened and closed with Enter.
# Each dialog must open with the keyboard on the control the user acts on first (the PIN field,
# the wizard step's consent box or button), Tab must reach the next one and Space or Enter press
# it. The wallet app's part (scan, confirm) is the test service's; scrivo-client must get the
# user's certificate.
set -euo pipefail
journey=$1 build=$2 shots=$3
root=$(cd "$(dirname "$0")/../../.." && pwd)
case $journey in
  eid-retrieval) means=eid ;;
  onboarding | settings | bulk-signing) means=wallet ;;
  *) echo "unknown journey $journey" >&2; exit 2 ;;
esac
mkdir -p "$shots"
rm -f "$shots/$journey"-*.png
failshot=$shots/$journey-failed.png
# shellcheck source=../e2e/e2e_env.sh
. "$root/tests/gui/e2e/e2e_env.sh"
step=0
shot() {
  step=$((step + 1))
  import -window root "$(printf '%s/%s-%02d-%s.png' "$shots" "$journey" $step "$1")" 2>/dev/null ||
    true
}
# shellcheck source=../e2e/dialogs.sh
. "$root/tests/gui/e2e/dialogs.sh"
reader() { /usr/bin/python3 "$root/tests/gui/a11y/screen_reader.py" "$@"; }
key() { xdotool key --delay 120 "$@"; }
# Without a window manager a new dialog gets the keyboard only when told so (what a window
# manager does on its own); the dialog itself decides where in it the focus goes.
to_dialog() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
}
# The next dialog (not one of the given ids): read by the screen reader as DIALOG, given the
# keyboard, and its focus on NAME. Sets current.
next_dialog() {
  local audit=$1 name=$2
  shift 2
  current=$(new_dialog "$@") || fail "no dialog for $audit"
  reader audit "$audit" 60 || fail "the $audit dialog, as a screen reader reads it"
  to_dialog "$current"
  reader focused "$name" 20 || fail "the $audit dialog opened without the focus on $name"
  shot "$audit"
}

start_service
control() { service_control "$@" >/dev/null; }
control /control/config '{"scanMs":3600000,"confirmMs":3600000,"retryAfter":200}'
if [ "$means" = eid ]; then
  control /control/account '{"nationalNumber":"33000000301","firstName":"Alice","lastName":"Specimen"}'
  start_card_peers
  holder=Specimen
else
  holder=Veldan
  # No account (the onboarding's login leads into the wizard) unless the journey is not about it.
  [ "$journey" = onboarding ] ||
    control /control/account '{"nationalNumber":"55000000501","firstName":"Anna","lastName":"Veldan"}'
fi
settings_file=$SCRIVO_CONFIG_DIR/scrivo_settings.ini
# The settings journey starts without a means chosen: the home dialog asks.
[ "$journey" = settings ] || printf '[user]\nauthentication_method=%s\n' "$means" >"$settings_file"
start_vreader
start_scrivo

timeout 240 "$build/client/scrivo-client" retrieve >"$work/answer.out" &
asker=$!

eid_retrieval() {
  next_dialog pin "eID PIN"
  xdotool type --delay 80 1234
  # From the field Tab goes on to the button that submits it.
  key Tab
  reader focused "Log in" 10 || fail "Tab from the PIN field did not reach Log in"
  shot pin-typed-focus-on-log-in
  key Return
  dialog_gone "$current" || fail "the PIN dialog stayed"
}

# A wizard step's consent: Space ticks the focused box, Tab reaches the enabled button, Enter.
consent_step() {
  local audit=$1 consent=$2
  shift 2
  next_dialog "$audit" "$consent" "$@"
  key space
  key Tab
  reader focused "Confirm & continue" 10 || fail "$audit: Tab did not reach Confirm & continue"
  shot "$audit-ticked"
  key Return
  dialog_gone "$current" || fail "$audit stayed after Confirm & continue"
}

onboarding() {
  local seen=()
  login=$(new_dialog) || fail "no login dialog"
  reader audit wallet 60 || fail "the wallet dialog, as a screen reader reads it"
  wallet_app login-wallet
  dialog_gone "$login" || fail "the login dialog stayed"
  next_dialog overview "Create signing certificate"
  seen+=("$current")
  key Return
  dialog_gone "$current" || fail "the overview stayed after Enter"
  consent_step step1 "I have read and agree with the privacy statement and terms of use." \
    "${seen[@]}"
  seen+=("$current")
  consent_step step2 "I have reviewed the personal information and confirm that this information is correct." \
    "${seen[@]}"
  seen+=("$current")
  next_dialog step3 Confirm "${seen[@]}"
  seen+=("$current")
  local step3=$current
  key Return
  next_dialog wallet-agreement Cancel "${seen[@]}"
  wallet_app wizard-step3-wallet
  dialog_gone "$step3" || fail "step 3 stayed after the agreement was signed"
}

# Tab until the control NAME has the focus (at most N presses).
tab_to() {
  local name=$1 n=$2
  for _ in $(seq "$n"); do
    reader focused "$name" 1 >/dev/null && return 0
    key Tab
  done
  reader focused "$name" 5 || fail "Tab never reached $name"
}

no_popup="Don't show scrivo automatically when signing from signing tools (e.g. Adobe Acrobat)."
privacy="Enable privacy mode: cached Walleto sessions and related signing certificates will be \
removed after a successful signature or after 15 minutes."
settings() {
  local home
  home=$(new_dialog) || fail "no home dialog"
  reader audit home 60 >/dev/null || fail "the home dialog did not show"
  to_dialog "$home"
  tab_to Settings 8
  key Return
  next_dialog settings "$no_popup" "$home"
  # The proxy's list follows the privacy box. (The toolkit's list keeps its focus on a button
  # inside, which it shows no screen reader: the list's new value is seen in the saved file.)
  tab_to "$privacy" 6
  key Tab space
  sleep 0.5  # the list pops up under the keyboard's grab
  shot settings-proxy-list
  key Down Return
  tab_to Done 6
  shot settings-focus-on-done
  key Return
  dialog_gone "$current" || fail "Enter on Done did not close the settings"
  wait_for "$settings_file" '^proxy_config=NO_PROXY' || fail "the proxy choice was not saved"
  to_dialog "$home"
  tab_to "Use Walleto" 10
  key space
  next_dialog wallet Cancel "$home"
  wallet_app settings-wallet
}

bulk_signing() {
  local login details polled
  login=$(new_dialog) || fail "no wallet login"
  wallet_app retrieval-wallet
  dialog_gone "$login" || fail "the wallet login stayed"
  wait $asker || fail "scrivo-client retrieve failed: $(cat "$work/answer.out")"
  python3 - "$work/answer.out" "$work/cert.der" <<'PY' || fail "the answer carries no certificate"
import base64, json, sys
doc = json.loads(open(sys.argv[1]).read().split("\n", 2)[2])
open(sys.argv[2], "wb").write(base64.b64decode(doc["signingCertificate"]))
PY
  timeout 200 "$build/client/scrivo-client" bulk-sign "$work/cert.der" \
    "contract.pdf=$(printf contract | sha256sum | cut -d' ' -f1)" \
    "annex.pdf=$(printf annex | sha256sum | cut -d' ' -f1)" >"$work/sign.out" &
  local signer=$!
  wallet_polls=$(service_calls /srvremotesign/wallet/poll)
  next_dialog wallet-signing Cancel
  for _ in $(seq 200); do
    polled=$(service_calls /srvremotesign/wallet/poll)
    [ "$polled" -gt "$wallet_polls" ] && break
    sleep 0.1
  done
  service_control /control/wallet '{"step":"scan"}' >/dev/null || fail "the service refused the scan"
  # Beside the verification code the keyboard is on the documents' details.
  reader focused "View document details" 20 || fail "the focus is not on View document details"
  shot signing-code-focus-on-details
  key Return
  reader audit details 30 || fail "the details, as a screen reader reads them"
  details=$(xdotool search --onlyvisible --name '^Document details$' | head -1)
  [ -n "$details" ] || fail "no details window"
  to_dialog "$details"
  reader focused Done 10 || fail "the details opened without the focus on Done"
  shot details
  key Return
  dialog_gone "$details" || fail "Enter on Done did not close the details"
  to_dialog "$current"
  reader focused "View document details" 10 || fail "the focus did not come back to the details button"
  service_control /control/wallet '{"step":"confirm"}' >/dev/null ||
    fail "the service refused the confirmation"
  wait $signer || fail "scrivo-client bulk-sign failed: $(cat "$work/sign.out")"
  shot after-signing
  [ "$(head -1 "$work/sign.out")" = OK ] || fail "the signing answer: $(head -3 "$work/sign.out")"
  python3 - "$work/sign.out" <<'PY' || fail "not two signatures: $(cat "$work/sign.out")"
import json, sys
doc = json.loads(open(sys.argv[1]).read().split("\n", 2)[2])
sys.exit(len(doc["signatures"]) != 2)
PY
  echo "PASS $journey"
  exit 0
}

case $journey in
  eid-retrieval) eid_retrieval ;;
  onboarding) onboarding ;;
  settings) settings ;;
  bulk-signing) bulk_signing ;;
esac

wait $asker || fail "scrivo-client retrieve failed: $(cat "$work/answer.out")"
shot after-answer
[ "$(head -1 "$work/answer.out")" = OK ] || fail "the answer: $(head -3 "$work/answer.out")"
python3 - "$work/answer.out" "$work/cert.der" <<'PY' || fail "the answer carries no certificate"
import base64, json, sys
doc = json.loads(open(sys.argv[1]).read().split("\n", 2)[2])
open(sys.argv[2], "wb").write(base64.b64decode(doc["signingCertificate"]))
PY
subject=$(openssl x509 -inform DER -in "$work/cert.der" -noout -subject -nameopt oneline) ||
  fail "the certificate does not parse"
case $subject in *"$holder"*) ;; *) fail "not the user's certificate: $subject" ;; esac
echo "PASS $journey"
