#!/usr/bin/env bash
# A certificate retrieval with the wallet app, from the home dialog, the way people who cannot
# use a mouse or cannot see the screen do it, through the real program under Xvfb:
#   a11y_e2e.sh screen-reader|keyboard BUILD_DIR SHOT_DIR
# screen-reader: a client of the accessibility bus checks the home, settings and wallet dialogs
#   (every control a user acts on has a role and its visible text as name) and presses their
#   controls through their accessible actions only.
# keyboard: key presses only (xdotool, no pointer event): Tab to the choice, Enter, and the wallet
#   dialog's focus after the scan; screenshots show the focus mark.
# Either way the wallet app's part (scan, confirm) is the test service's, and scrivo-client must
# get the certificate.
set -euo pipefail
mode=$1 build=$2 shots=$3
means=wallet
root=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$shots"
rm -f "$shots/$mode"-*.png
failshot=$shots/$mode-failed.png
# shellcheck source=../e2e/e2e_env.sh
. "$root/tests/gui/e2e/e2e_env.sh"
reader() { /usr/bin/python3 "$root/tests/gui/a11y/screen_reader.py" "$@"; }
shot() { import -window root "$shots/$mode-$1.png" 2>/dev/null || true; }
control() {
  curl -s --fail -H "X-Control-Token: $control_token" -d "$2" \
    "http://127.0.0.1:$control_port$1" >/dev/null
}
polls() {
  curl -s --fail -H "X-Control-Token: $control_token" \
    -d '{"path":"/srvremotesign/wallet/poll"}' "http://127.0.0.1:$control_port/control/last" |
    python3 -c 'import json,sys; print(json.load(sys.stdin).get("count", 0))' 2>/dev/null || echo 0
}
# The wallet dialog asks the service until the app has scanned; waits for a poll after $1 polls.
wait_poll_after() {
  for _ in $(seq 300); do
    [ "$(polls)" -gt "$1" ] && return 0
    sleep 0.1
  done
  fail "the wallet dialog did not poll"
}
key() { xdotool key --delay 120 "$@"; }

start_service
control /control/account '{"nationalNumber":"55000000501","firstName":"Anna","lastName":"Veldan"}'
control /control/config '{"scanMs":3600000,"confirmMs":3600000,"retryAfter":200}'
# No means chosen yet: the request opens the home dialog.
start_vreader
start_scrivo

timeout 200 "$build/client/scrivo-client" retrieve >"$work/first.out" &
asker=$!


# The wallet app scans the code, then confirms; both journeys end so.
wallet_scanned_then_confirmed() {
  wait_poll_after 0
  shot 3-wallet-code
  local before
  before=$(polls)
  control /control/wallet '{"step":"scan"}' || fail "the service refused the scan"
  wait_poll_after "$before"
  # The code was scanned: the view changed under the keyboard's focus, which stays on a control.
  reader focused Cancel 20 || fail "the focus left the wallet dialog's controls after the scan"
  shot 4-wallet-scanned
  control /control/wallet '{"step":"confirm"}' || fail "the service refused the confirmation"
}

screen_reader() {
  reader audit home 60 || fail "the home dialog, as a screen reader reads it"
  shot 1-home
  reader press Settings 10 || fail "Settings could not be pressed"
  reader audit settings 30 || fail "the settings dialog, as a screen reader reads it"
  shot 2-settings
  reader press Done 10 || fail "Done could not be pressed"
  reader audit home 30 || fail "the home dialog after the settings"
  reader press "Use Walleto" 10 || fail "Use Walleto could not be pressed"
  reader audit wallet 30 || fail "the wallet dialog, as a screen reader reads it"
  wallet_scanned_then_confirmed
}

# Without a window manager a new dialog gets the keyboard only when told so (what a window
# manager does on its own); then every step is a key press.
keyboard_to_dialog() {
  local w
  for _ in $(seq 300); do w=$(dialog) && break; sleep 0.1; done
  [ -n "${w:-}" ] || fail "no scrivo dialog showed"
  xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w"
}
keyboard() {
  reader audit home 60 >/dev/null || fail "the home dialog did not show"
  keyboard_to_dialog
  # The first control in reading order has the focus, and Tab follows the reading order.
  reader focused "Use Walleto" 10 || fail "the home dialog opened without the focus on its first choice"
  shot 1-home-focus-on-wallet
  local order=("Use eID" "terms and conditions" "privacy statement" "Settings"
    "Use existing certificate" "Use Walleto")
  for name in "${order[@]}"; do
    key Tab
    reader focused "$name" 10 || fail "Tab did not move to $name"
    [ "$name" != Settings ] || shot 2-home-focus-on-settings
  done
  key shift+Tab
  reader focused "Use existing certificate" 10 || fail "Shift+Tab did not go back"
  key Tab
  reader focused "Use Walleto" 10 || fail "Tab did not come round to the first choice"
  key space
  reader audit wallet 30 >/dev/null || fail "Space on Use Walleto did not open the wallet dialog"
  keyboard_to_dialog
  reader focused Cancel 20 || fail "the wallet dialog opened without the focus on Cancel"
  wallet_scanned_then_confirmed
}

case $mode in
  screen-reader) screen_reader ;;
  keyboard) keyboard ;;
  dump) sleep 4; reader dump; exit 0 ;;
  *) fail "unknown mode $mode" ;;
esac

wait $asker || fail "scrivo-client retrieve failed: $(cat "$work/first.out")"
shot 9-after-answer
[ "$(head -1 "$work/first.out")" = OK ] || fail "the answer: $(head -3 "$work/first.out")"
grep -q '"signingCertificate"' "$work/first.out" || fail "the answer carries no certificate"
echo "PASS $mode"
