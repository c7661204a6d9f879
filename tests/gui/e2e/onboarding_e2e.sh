#!/usr/bin/env bash
# A new user's first certificate through the real program, end to end, under Xvfb:
#   onboarding_e2e.sh eid|wallet BUILD_DIR SHOT_DIR
# The test service has no account for the user. scrivo-client asks for the certificate as a
# signing tool does; scrivo logs the user in (the card's PIN typed into its dialog, or the wallet
# app's scan and confirmation told to the test service), finds no account and runs its wizard,
# which is clicked through as a user would: overview, the two boxes ticked and confirmed, the
# agreement signed with the PIN or in the wallet app. The client must get OK with the user's new
# certificate, and the certificate must be in the user's store.
# With the card the account follows, from the tray's "Account info": the dialog opens without a
# PIN (the session and certificate are cached), the signed agreement is saved through the file
# dialog and must be a PDF, and the account is deactivated: the service must no longer know it
# (a new request logs in with the PIN and meets the wizard again), and neither the store nor the
# virtual reader service may still hold the certificate.
set -euo pipefail
means=$1 build=$2 shots=$3
root=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$shots"
rm -f "$shots/onboarding-$means"-*.png

failshot=$shots/onboarding-$means-failed.png
# shellcheck source=e2e_env.sh
. "$(dirname "$0")/e2e_env.sh"
step=0
shot() {
  step=$((step + 1))
  import -window root "$(printf '%s/onboarding-%s-%02d-%s.png' "$shots" "$means" $step "$1")" \
    2>/dev/null || true
}
# shellcheck source=dialogs.sh
. "$(dirname "$0")/dialogs.sh"
for tool in xdotool import trayer pdfinfo curl openssl; do
  command -v $tool >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done

start_service
control() { service_control "$@"; }
calls() { service_calls "$@"; }
# What the service holds for a holder: "active" true or false, and the signed agreement (base64).
account_of() {
  control /control/accountOf "{\"nationalNumber\":\"$1\"}" |
    python3 -c 'import json,sys; print(json.load(sys.stdin).get(sys.argv[1], ""))' "$2"
}
# No /control/account: neither user has an account. The wallet app waits for the user's steps.
control /control/config '{"scanMs":3600000,"confirmMs":3600000,"retryAfter":200}' >/dev/null

# While step 3 shows it, the agreement is a file of the user's alone in the private folder.
wizard_step3_shown() {
  local files
  files=$(ls "$SCRIVO_RUNTIME_DIR"/scrivo-agreement-* 2>/dev/null || true)
  [ "$(echo "$files" | grep -c .)" = 1 ] || fail "not one agreement file in step 3: $files"
  [ "$(stat -c %a "$files")" = 600 ] || fail "the agreement file is open to others: $(stat -c %a "$files")"
  pdfinfo "$files" >/dev/null 2>&1 || fail "the agreement file is no PDF"
  # The web view, from its module beside the program, loaded now.
  grep -q '/libscrivo-webview.so$' "/proc/$scrivo_pid/maps" || fail "the web view module is not loaded"
  maps_web_engine || fail "step 3 shows the agreement without the web engine"
}

if [ "$means" = eid ]; then
  start_card_peers
  holder=Specimen number=33000000301
else
  holder=Veldan number=55000000501
fi
[ "$(account_of $number active)" = False ] || fail "the user has an account before the test"
printf '[user]\nauthentication_method=%s\n' "$means" >"$SCRIVO_CONFIG_DIR/scrivo_settings.ini"

start_vreader

# A tray host, so that the tray icon can be clicked.
trayer --edge bottom --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)

start_scrivo
maps_web_engine && fail "scrivo maps the web engine before the agreement is shown"

client=$build/client/scrivo-client
type_pin() {
  sleep 1
  xdotool windowfocus "$1" 2>/dev/null || true
  xdotool type --delay 50 1234
  sleep 1
  shot "$2"
  xdotool key Return
}

timeout 240 "$client" retrieve >"$work/first.out" &
asker=$!
login=$(new_dialog) || fail "no login dialog showed"
if [ "$means" = eid ]; then
  type_pin "$login" login-pin
else
  # The user confirms with the face in the app: a login below the highest level, which may not
  # sign the agreement. scrivo says so and shows a new code, confirmed with the PIN this time.
  control /control/config '{"walletLevel":"substantial"}' >/dev/null
  wallet_app login-wallet
fi
dialog_gone "$login" || fail "the login dialog stayed"
if [ "$means" = wallet ]; then
  box=$(message_box) || fail "no word about the highest security level"
  control /control/config '{"walletLevel":""}' >/dev/null
  shot wallet-level-message
  answer_box "$box"
  dialog_gone "$box" || fail "the message box stayed"
  again=$(new_dialog) || fail "no second wallet login"
  wallet_app login-wallet-high
  dialog_gone "$again" || fail "the second wallet dialog stayed"
fi
drive_wizard "$means"

wait $asker || fail "scrivo-client retrieve failed: $(cat "$work/first.out")"
sleep 1 && shot after-answer
[ "$(head -1 "$work/first.out")" = OK ] || fail "first answer: $(head -3 "$work/first.out")"
python3 - "$work/first.out" "$work/cert.der" <<'PY' || fail "the answer carries no certificate"
import base64, json, sys
doc = json.loads(open(sys.argv[1]).read().split("\n", 2)[2])
open(sys.argv[2], "wb").write(base64.b64decode(doc["signingCertificate"]))
PY
subject=$(openssl x509 -inform DER -in "$work/cert.der" -noout -subject -nameopt oneline) ||
  fail "the certificate does not parse"
echo "certificate: $subject"
case $subject in *"$holder"*) ;; *) fail "not the user's certificate: $subject" ;; esac
tp=$(openssl x509 -inform DER -in "$work/cert.der" -noout -fingerprint -sha1 | cut -d= -f2 |
  tr -d : | tr 'A-F' 'a-f')
[ -f "$SCRIVO_CERTSTORE_DIR/$tp.der" ] || fail "the certificate is not in the user's store"
cmp -s "$SCRIVO_CERTSTORE_DIR/$tp.der" "$work/cert.der" || fail "the store holds another certificate"
# The agreement's temporary file lives in the user's private folder while step 3 shows.
ls "$SCRIVO_RUNTIME_DIR"/scrivo-agreement-* 2>/dev/null &&
  fail "the agreement's temporary file was left behind"
[ "$(account_of $number active)" = True ] || fail "the service has no account after the wizard"

if [ "$means" = wallet ]; then
  echo "PASS onboarding $means"
  exit 0
fi

# ---- the account, from the tray ----
# The certificate-downloaded dialog stays until "Done".
for w in $(scrivo_dialogs); do click_area "$w" $primary_rgb || true; dialog_gone "$w" || true; done
[ -z "$(scrivo_dialogs)" ] || fail "a dialog is still open before the tray is used"
pin_calls=$(calls /srvremotesign/auth/authenticate)
icon=$(xdotool search --onlyvisible --name '^scrivo$' | head -1)
[ -n "$icon" ] || fail "no tray icon"
eval "$(xdotool getwindowgeometry --shell "$icon")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
sleep 1 && shot tray-menu
# The menu's second item.
xdotool key Down Down Return
account=$(new_dialog) || fail "the account dialog did not show"
wait_area "$account" $danger_rgb >/dev/null || fail "no 'Deactivate account and certificate'"
sleep 1 && shot account-dialog
[ "$(calls /srvremotesign/auth/authenticate)" = "$pin_calls" ] ||
  fail "'Account info' logged in again although the session was cached"

# The signed agreement: its link is the lowest text in the link colour (the images above it share
# the colour); then the file dialog.
link=$(areas_in "$account" $link_rgb 1 1 | sort -n -k4 | tail -1) || true
[ -n "$link" ] || fail "no subscriber agreement link"
# shellcheck disable=SC2086
set -- $link
click_at $((($1 + $3) / 2)) $((($2 + $4) / 2))
for _ in $(seq 200); do
  save=$(xdotool search --onlyvisible --name '^Save PDF file$' 2>/dev/null | head -1) && [ -n "$save" ] &&
    break
  sleep 0.1
done
[ -n "$save" ] || fail "no file dialog for the agreement"
sleep 1 && shot save-agreement
xdotool windowfocus "$save" 2>/dev/null || true
xdotool key ctrl+a
xdotool type --delay 20 "$work/SignedUserAgreement.pdf"
xdotool key Return
dialog_gone "$save" || fail "the file dialog stayed"
for _ in $(seq 100); do [ -s "$work/SignedUserAgreement.pdf" ] && break; sleep 0.1; done
pdfinfo "$work/SignedUserAgreement.pdf" >"$work/pdfinfo.out" 2>&1 ||
  fail "the saved agreement is not a PDF: $(head -c 200 "$work/SignedUserAgreement.pdf" | tr -cd '[:print:]')"
grep -q '^Pages: *[1-9]' "$work/pdfinfo.out" || fail "the saved agreement has no page"
account_of $number signedAgreement | base64 -d >"$work/service-agreement.pdf"
cmp -s "$work/service-agreement.pdf" "$work/SignedUserAgreement.pdf" ||
  fail "the saved file is not the agreement the service keeps"

# Deactivation: the account dialog's red button, then the question's red button.
click_area "$account" $danger_rgb || fail "cannot press 'Deactivate account and certificate'"
question=$(new_dialog "$account") || fail "no deactivation question"
wait_area "$question" $danger_rgb >/dev/null || fail "no 'Deactivate account'"
sleep 0.5 && shot deactivate-question
click_area "$question" $danger_rgb || fail "cannot press 'Deactivate account'"
box=$(message_box) || fail "no confirmation of the deactivation"
sleep 0.5 && shot deactivated
answer_box "$box"
dialog_gone "$account" || fail "the account dialog stayed after the deactivation"
[ "$(account_of $number active)" = False ] || fail "the service still has the account"
[ ! -e "$SCRIVO_CERTSTORE_DIR/$tp.der" ] || fail "the certificate is still in the user's store"
cards=$("$build/sim/vreader/scrivo-vreader-sim" --tell cards) || fail "vreader: $cards"
case $cards in *"$tp"*) fail "the virtual card is still inserted: $cards" ;; esac

# The service has no account any more, and nothing cached stands in for it: a new request asks
# for the PIN and meets the wizard again; leaving it cancels the request.
timeout 120 "$client" retrieve >"$work/again.out" &
asker=$!
login=$(new_dialog) || fail "no PIN dialog after the deactivation"
type_pin "$login" login-pin-again
dialog_gone "$login" || fail "the PIN dialog stayed"
overview=$(new_dialog) || fail "no wizard after the deactivation"
[ "$(dialog_size "$overview")" = "800 750" ] || fail "not the overview: $(dialog_size "$overview")"
wait_area "$overview" $primary_rgb >/dev/null || fail "the overview has no buttons"
shot overview-again
# "Cancel" sits right of "Create signing certificate".
create=$(areas_in "$overview" $primary_rgb | head -1) || true
# shellcheck disable=SC2086
set -- $create
click_at $(($3 + 60)) $((($2 + $4) / 2))
wait $asker || true
[ "$(head -1 "$work/again.out")" = CANCELLED ] ||
  fail "leaving the wizard did not cancel the request: $(head -2 "$work/again.out")"
echo "PASS onboarding and account $means"
