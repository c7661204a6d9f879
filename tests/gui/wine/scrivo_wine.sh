#!/usr/bin/env bash
# The real Windows programs under wine, end to end, on Xvfb in a wine virtual desktop whose taskbar
# has a notification area:
#   scrivo_wine.sh WIN32_BUILD TEST_SERVICE SHOT_DIR
# scrivo.exe starts with its tray icon and its single-instance mutex; a second copy shows the box
# and ends; scrivo-client.exe's retrieval over \\.\pipe\scrivoapp brings up the home dialog (a
# second client meanwhile waits and is answered BUSY), the wallet is chosen with the mouse and the
# wallet app's steps are told to the test service (a Linux process on loopback); the answer carries
# the user's certificate. Then a signing request with that certificate goes through the wallet
# dialog and its signatures verify; the plug-in stand-in's request through scrivoBroker.exe and
# PenholdClient.dll brings up the home dialog, whose Settings button opens the settings dialog. A
# user without account goes through the wizard; the PDF viewer that the link of step 3 opens holds
# the agreement open without sharing its deletion: the outcome is still the certificate, and the
# file goes once the viewer let go and the next flow ended. A wizard stopped at step 3 with the file
# held answers CANCELLED, and scrivo's next start removes the file it could not. A screenshot of
# each dialog goes to SHOT_DIR.
# Runs in a wine prefix of its own, so that its windows and pipes meet no other test's.
set -euo pipefail
build=$(cd "$1" && pwd) service=$2 shots=$3
mkdir -p "$shots"
# scrivo's message boxes are titled with the program's version.
version=$(sed -n 's/^project(scrivo VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../../CMakeLists.txt")
rm -f "$shots"/wine-*.png
[ -x "$service" ] || { echo "FAIL: no test service at $service" >&2; exit 1; }

export WINEPREFIX=$build/wineprefix-desktop WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d /tmp/scrivo-wine-XXXXXX)
pids=()
cleanup() {
  local p
  wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$work"/log/*.log "$work/vreader.out"; do [ -f "$log" ] && tail -n 30 "$log" >&2; done
  shot failure
  tell stats >&2 || true
  exit 1
}
shot() { import -window root "$shots/wine-$1.png" 2>/dev/null || true; }
# Windows' view of a path of this machine (wine maps Z: to /).
winpath() { printf 'Z:%s' "${1//\//\\}"; }
probe() { wine "$build/tests/gui/wine/wine_probe.exe" "$@"; }
# A command to the virtual reader service's stand-in, answered with one line.
vreader=$build/sim/vreader/scrivo-vreader-sim.exe
tell() { wine "$vreader" --tell "$1" | tr -d '\r'; }
# The centre of the control with that id, or that text, in a probe's description (wine's console
# ends its lines with CR). A button wins over a static text of the same words.
centre() { awk -v id="$2" '$1=="control" && $2==id {print int($4 + $6 / 2), int($5 + $7 / 2); exit}' "$1"; }
centre_of() {
  awk -v t="$2" '$1=="control" { sub(/\r$/, ""); text = $0; for (i = 1; i <= 7; i++) sub(/^[^ ]* /, "", text)
    if (text != t) next
    at = int($4 + $6 / 2) " " int($5 + $7 / 2)
    if ($3 == "Button") { button = at; exit }
    if (first == "") first = at }
    END { print (button != "" ? button : first) }' "$1"
}
# Waits for a background process for at most SECONDS (default 90) and returns its status; a process
# still running then is a failure of its own.
finish() {
  local pid=$1 limit=${2:-90}
  for _ in $(seq $((limit * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "a request got no answer within $limit s"
  wait "$pid"
}
# Wine's desktop takes a click only when the button stays down a moment.
click() {
  xdotool mousemove "$1" "$2" sleep 0.3 mousedown "${3:-1}" sleep 0.2 mouseup "${3:-1}"
}
# Waits until a screen reader reads the window's control with that id as focused.
await_focus() {
  local state
  for _ in $(seq 100); do
    state=$(probe msaa "$1" | tr -d '\r' | awk -v id="$2" '$1=="accessible" && $2==id {print $4; exit}')
    [ -n "$state" ] && (((0x$state & 0x4) != 0)) && return 0
    sleep 0.2
  done
  return 1
}
click_text() {
  local x y
  read -r x y <<<"$(centre_of "$1" "$2")"
  [ -n "${x:-}" ] || fail "no control '$2' in $1"
  click "$x" "$y"
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
wineserver -p 2>/dev/null || true
# A desktop named "shell" has the taskbar with the notification area.
wine explorer /desktop=shell,1280x900 </dev/null >/dev/null 2>&1 &
pids+=($!)

"$service" --state-dir "$work/service" --exit-with-parent >"$work/service.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q '^READY' "$work/service.out" && break; sleep 0.1; done
grep -q '^READY' "$work/service.out" || fail "the test service did not start"
port=$(awk '$1=="PORT"{print $2}' "$work/service.out")
control_port=$(awk '$1=="CONTROL_PORT"{print $2}' "$work/service.out")
control_token=$(awk '$1=="TOKEN"{print $2}' "$work/service.out")
control() {
  curl -s --fail -H "X-Control-Token: $control_token" -d "$2" "http://127.0.0.1:$control_port$1"
}
control /control/account '{"nationalNumber":"55000000501","firstName":"Anna","lastName":"Veldan"}' \
  >/dev/null
control /control/config '{"scanMs":3600000,"confirmMs":3600000,"retryAfter":200}' >/dev/null
polls() {
  control /control/last '{"path":"/srvremotesign/wallet/poll"}' |
    python3 -c 'import json,sys; print(json.load(sys.stdin).get("count", 0))' 2>/dev/null || echo 0
}
# Tells the wallet app's two steps once the dialog has polled at least once more than BEFORE; with
# a TEXT, the dialog must show it between the scan and the confirmation (the documents' count and
# verification code appear then).
wallet_steps() {
  local before=$1 name=$2 text=${3:-}
  for _ in $(seq 300); do [ "$(polls)" -gt "$before" ] && break; sleep 0.1; done
  [ "$(polls)" -gt "$before" ] || fail "the wallet dialog never polled"
  sleep 1 && shot "$name"
  control /control/wallet '{"step":"scan"}' >/dev/null || fail "the service refused the scan"
  if [ -n "$text" ]; then
    probe wait "$text" 60 >/dev/null || fail "the wallet dialog did not show '$text' after the scan"
    sleep 1 && shot "$name-scanned"
  fi
  control /control/wallet '{"step":"confirm"}' >/dev/null || fail "the service refused the confirm"
}

mkdir -p "$work/config" "$work/log" "$work/machine"
for v in http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy; do unset $v; done
export SCRIVO_CONFIG_DIR=$(winpath "$work/config") SCRIVO_LOG_DIR=$(winpath "$work/log")
export SCRIVO_MACHINE_CONFIG_DIR=$(winpath "$work/machine")
export SCRIVO_BACKEND_HOST=127.0.0.1:$port SCRIVO_VERSIONS_HOST=127.0.0.1:$port
export SCRIVO_EXTRA_CA=$(winpath "$(awk '$1=="CA"{print $2}' "$work/service.out")")
# Wine runs everything as one user: the virtual reader's stand-in is not a service account here.
export SCRIVO_VREADER_ACCOUNT=self
# PenholdClient.dll sits at the top of the build folder, as it would beside the broker.
export WINEPATH="$(winpath "$build");$(winpath "$build/app")"

# The virtual reader service's stand-in, a Windows program too: its pipes are the real program's
# peers for installing the certificate and for the reader's signing requests.
wine "$vreader" </dev/null >"$work/vreader.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do grep -q '^ready' "$work/vreader.out" && break; sleep 0.2; done
grep -q '^ready' "$work/vreader.out" || fail "the virtual reader service did not start"

# 1. The program starts: its single-instance mutex in the session's namespace, and its icon in the
# notification area, whose right click opens the menu. Wine puts the icons on the taskbar, or, when
# it decides the desktop has no tray, in a small window of its own ("Wine System Tray"): the icon
# is the non-background part of whichever area changed when the program started.
sleep 1
import -window root "$work/before.png"
(cd "$build/app" && exec wine scrivo.exe) >"$work/scrivo.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do probe mutex 'Local\scrivo-' 2>/dev/null && break; sleep 0.2; done
probe mutex 'Local\scrivo-' || fail "no single-instance mutex Local\\scrivo-<user>"
icon=""
# Under a loaded machine wine may take well over half a minute from the mutex to the icon: the
# loop ends on the icon, its bound only on a program that never shows one.
for _ in $(seq 400); do
  if probe wait "Wine System Tray" 0 >"$work/tray.out" 2>/dev/null; then
    area=$(awk '$1=="window"{print $3, $4, $5, $6}' "$work/tray.out")
  elif probe taskbar >"$work/tray.out" 2>/dev/null; then
    area=$(awk '$1=="taskbar"{print $3, $4, $5, $6}' "$work/tray.out")
  else
    sleep 0.3 && continue
  fi
  read -r ax ay aw ah <<<"$area"
  import -window root -crop "${aw}x${ah}+${ax}+${ay}" +repage "$work/area-after.png"
  convert "$work/before.png" -crop "${aw}x${ah}+${ax}+${ay}" +repage "$work/area-before.png"
  # The changed part of the area, then within it what differs from its corner's colour.
  changed=$(convert "$work/area-before.png" "$work/area-after.png" -compose difference -composite \
    -threshold 1% -trim -format '%w %h %X %Y' info: 2>/dev/null || true)
  case $changed in
    *+*)
      read -r cw ch cx cy <<<"${changed//+/}"
      icon=$(convert "$work/area-after.png" -crop "${cw}x${ch}+${cx}+${cy}" +repage -fuzz 10% -trim \
        -format "%w %h %[fx:page.x + $cx + $ax] %[fx:page.y + $cy + $ay]" info: 2>/dev/null || true)
      [ -n "$icon" ] && break
      ;;
  esac
  sleep 0.3
done
[ -n "$icon" ] || fail "no icon appeared in the notification area"
read -r iw ih ix iy <<<"$icon"
shot 1-started
click $((ix + iw / 2)) $((iy + ih / 2)) 3
probe menu 10 >/dev/null || fail "the tray icon's right click opened no menu"
shot 1-tray-menu
# A click beside the menu closes it (its own loop would hold the program's queued work).
menu=$(probe menu 1 | awk '{print $2}')
click 900 500
probe gone "$menu" 20 || fail "the tray menu did not close"

# 2. A second copy finds the mutex held, says so in a box and ends.
(cd "$build/app" && exec wine scrivo.exe) >"$work/second.out" 2>&1 &
second=$!
probe wait "Another instance of this application is already running" 60 >"$work/box.out" ||
  fail "the second copy showed no box"
shot 2-second-instance
box=$(awk '$1=="window"{print $2}' "$work/box.out")
probe press "$box" OK || fail "the box has no OK button"
for _ in $(seq 300); do kill -0 $second 2>/dev/null || break; sleep 0.1; done
kill -0 $second 2>/dev/null && fail "the second copy did not end"
probe mutex 'Local\scrivo-' || fail "the first copy's mutex went with the second copy"

# 3. A signing tool asks for the certificate over the pipe: the home dialog, then the wallet.
wine "$build/client/scrivo-client.exe" retrieve >"$work/retrieve.out" 2>"$work/retrieve.err" &
asker=$!
probe wait "Sign your documents with a Veloria-backed proof of legal validity." 90 \
  >"$work/home.out" || fail "the home dialog did not show"
sleep 1 && shot 3-home
grep -q 'Use existing certificate' "$work/home.out" || fail "the home dialog lacks its pipe button"
# Meanwhile another signing tool asks: scrivo's pipe serves the first one, so the second waits
# within scrivo's busy window and is told BUSY, not that scrivo cannot be reached.
wine "$build/client/scrivo-client.exe" retrieve >"$work/busy.out" 2>&1 || true
[ "$(head -1 "$work/busy.out" | tr -d '\r')" = BUSY ] || fail "a busy scrivo answered: $(head -2 "$work/busy.out")"
# What a screen reader reads of it through oleacc (from this other process): the means cards as
# push buttons and the terms line's links as links, each named by its text with its action; then
# the wallet is chosen by the card's default action, as a screen reader user chooses it.
home=$(awk '$1=="window"{print $2}' "$work/home.out")
probe msaa "$home" | tr -d '\r' >"$work/home-msaa.out" || fail "no accessibles in the home dialog"
sees() {
  grep -Eq "$2" "$1" || { cat "$1" >&2; fail "a screen reader does not read $3"; }
}
sees "$work/home-msaa.out" '^accessible 7001 43 [0-9a-f]+ Press[|]Use Walleto$' "the wallet card"
sees "$work/home-msaa.out" '^accessible 7002 43 [0-9a-f]+ Press[|]Use eID$' "the eID card"
sees "$work/home-msaa.out" '^accessible -?[0-9]+ 30 [0-9a-f]+ Jump[|]terms' "the terms link"
# Whatever has an action has a name.
! grep -E '^accessible -?[0-9]+ [0-9-]+ [0-9a-f]+ [^-][^|]*[|]$' "$work/home-msaa.out" ||
  fail "a control with an action has no name"
cat "$work/home-msaa.out"
probe act "$home" 7001 || fail "the wallet card refused its default action"
probe wait "Scan the QR code" 60 >"$work/wallet.out" || fail "the wallet dialog did not show"
wallet=$(awk '$1=="window"{print $2}' "$work/wallet.out")
probe msaa "$wallet" | tr -d '\r' >"$work/wallet-msaa.out" || fail "no accessibles in the wallet dialog"
sees "$work/wallet-msaa.out" '^accessible -?[0-9]+ 40 [0-9a-f]+ -[|]QR code to scan with the Walleto app$' \
  "the QR code"
sees "$work/wallet-msaa.out" '^accessible -?[0-9]+ 41 [0-9a-f]+ -[|]1$' "the first step's marker"
wallet_steps 0 4-wallet
finish $asker || fail "scrivo-client retrieve failed: $(cat "$work/retrieve.out" "$work/retrieve.err")"
[ "$(head -1 "$work/retrieve.out" | tr -d '\r')" = OK ] ||
  fail "retrieval answer: $(head -3 "$work/retrieve.out")"
python3 - "$work/retrieve.out" "$work/wallet.der" <<'PY' || fail "the answer carries no certificate"
import base64, json, sys
doc = json.loads(open(sys.argv[1]).read().split("\n", 2)[2])
open(sys.argv[2], "wb").write(base64.b64decode(doc["signingCertificate"]))
PY
subject=$(openssl x509 -inform DER -in "$work/wallet.der" -noout -subject -nameopt oneline) ||
  fail "the certificate does not parse"
case $subject in *Veldan*) ;; *) fail "not the wallet user's certificate: $subject" ;; esac
thumbprint=$(openssl x509 -inform DER -in "$work/wallet.der" -noout -fingerprint -sha1 |
  sed 's/.*=//; s/://g' | tr 'A-F' 'a-f')
cards=$(tell cards) || fail "vreader: $cards"
case $cards in "ok 1 $thumbprint"*) ;; *) fail "the certificate is not the virtual card: $cards" ;; esac

# 4. Signing with that certificate: the wallet dialog again, and signatures that verify.
docs=(contract.pdf annex.pdf)
args=()
for d in "${docs[@]}"; do args+=("$d=$(printf '%s' "$d" | sha256sum | cut -d' ' -f1)"); done
before=$(polls)
wine "$build/client/scrivo-client.exe" bulk-sign "$(winpath "$work/wallet.der")" "${args[@]}" \
  >"$work/sign.out" 2>"$work/sign.err" &
asker=$!
probe wait "Confirm that you want to sign" 90 >/dev/null || fail "the wallet signing dialog did not show"
wallet_steps "$before" 5-wallet-signing "2 documents to sign"
finish $asker || fail "scrivo-client bulk-sign failed: $(cat "$work/sign.out" "$work/sign.err")"
[ "$(head -1 "$work/sign.out" | tr -d '\r')" = OK ] || fail "signing answer: $(head -3 "$work/sign.out")"
openssl x509 -inform DER -in "$work/wallet.der" -noout -pubkey >"$work/signer.pub"
python3 - "$work/sign.out" "$work/sig" <<'PY' || fail "the answer carries no signatures"
import base64, json, sys
doc = json.loads(open(sys.argv[1]).read().split("\n", 2)[2])
for i, s in enumerate(doc["signatures"]):
    open(f"{sys.argv[2]}{i}.bin", "wb").write(base64.b64decode(s))
PY
for i in "${!docs[@]}"; do
  printf '%s' "${docs[$i]}" | sha256sum | cut -d' ' -f1 | xxd -r -p >"$work/digest.bin"
  openssl pkeyutl -verify -pubin -inkey "$work/signer.pub" -in "$work/digest.bin" \
    -sigfile "$work/sig$i.bin" >/dev/null 2>&1 || fail "signature of ${docs[$i]} does not verify"
done

# 5. The virtual reader's signing pipe: a signing tool signs with the virtual card; scrivo asks the
# wallet and hands back a signature that verifies.
digest=$(printf 'page' | sha256sum | cut -d' ' -f1)
before=$(polls)
tell "sign $digest last" >"$work/reader-sign.out" &
asker=$!
probe wait "Confirm that you want to sign" 90 >/dev/null ||
  fail "the reader's request showed no wallet dialog"
wallet_steps "$before" 6-wallet-reader-signing "1 document to sign"
finish $asker || fail "the reader's signing failed: $(cat "$work/reader-sign.out")"
sig=$(sed -n 's/^ok code=0 signature=\([0-9a-f]*\).*/\1/p' "$work/reader-sign.out")
[ -n "$sig" ] || fail "the reader got no signature: $(cat "$work/reader-sign.out")"
echo "$sig" | xxd -r -p >"$work/reader-sig.bin"
echo "$digest" | xxd -r -p >"$work/digest.bin"
openssl pkeyutl -verify -pubin -inkey "$work/signer.pub" -in "$work/digest.bin" \
  -sigfile "$work/reader-sig.bin" >/dev/null 2>&1 || fail "the reader's signature does not verify"

# 6. The PDF reader's plug-in (its stand-in) asks through scrivoBroker.exe and the real client DLL:
# the home dialog again; its Settings button opens the settings dialog, and the existing certificate
# answers the plug-in.
wine "$build/sim/plugin/scrivo-plugin-sim.exe" "$(winpath "$build/broker/scrivoBroker.exe")" \
  >"$work/plugin.out" 2>&1 &
plugin=$!
probe wait "Sign your documents with a Veloria-backed proof of legal validity." 90 \
  >"$work/home2.out" || fail "the plug-in's request brought up no home dialog: $(cat "$work/plugin.out")"
click_text "$work/home2.out" Settings
probe wait "How do you want to authenticate?" 60 >"$work/settings.out" ||
  fail "the settings dialog did not show"
sleep 1 && shot 7-settings
click_text "$work/settings.out" Done
probe gone "$(awk '$1=="window"{print $2}' "$work/settings.out")" 20 || fail "Done left the settings open"
probe wait "Sign your documents with a Veloria-backed proof of legal validity." 30 \
  >"$work/home3.out" || fail "the home dialog went with the settings"
# The home dialog is enabled again only once the settings dialog's modal loop has ended: a click
# that comes first is lost, so it is repeated until the dialog goes.
home=$(awk '$1=="window"{print $2}' "$work/home3.out")
for _ in 1 2 3; do
  click_text "$work/home3.out" "Use existing certificate"
  probe gone "$home" 5 && break
done
probe gone "$home" 1 || fail "Use existing certificate left the home dialog open"
finish $plugin || fail "the plug-in stand-in failed: $(cat "$work/plugin.out")"
grep -q . "$work/plugin.out" || fail "the plug-in stand-in said nothing"

# 7. A user whose account is gone: the retrieval leads through the wizard. Step 3 hands the
# agreement to the PDF viewer registered for .pdf (first a command that keeps a copy of what it was
# given), the wallet app signs it, and the answer carries the new certificate.
copy=$work/agreement-copy.pdf
viewer() {
  wine reg add 'HKCR\.pdf' /ve /d scrivo.testpdf /f >/dev/null 2>&1 || fail "no .pdf association"
  wine reg add 'HKCR\scrivo.testpdf\shell\open\command' /ve /d "$1" /f >/dev/null 2>&1 ||
    fail "no viewer command"
}
# A viewer as some are: it holds the file open, without sharing its deletion, until RELEASE exists
# (then it writes $copy.released).
holding_viewer() {
  rm -f "$copy" "$copy.path" "$copy.released"
  viewer "\"$(winpath "$build/tests/gui/wine/hold_file.exe")\" \"%1\" \"$(winpath "$copy")\" \"$(winpath "$1")\""
}
# The agreement file the holding viewer was given, as a path of this machine.
held_file() {
  for _ in $(seq 300); do [ -s "$copy.path" ] && break; sleep 0.1; done
  [ -s "$copy.path" ] || fail "the holding viewer never got the agreement"
  winepath -u "$(iconv -f UTF-16LE -t UTF-8 "$copy.path")" 2>/dev/null || fail "no path of the agreement file"
}
let_go() {
  touch "$1"
  for _ in $(seq 300); do [ -e "$copy.released" ] && break; sleep 0.1; done
  [ -e "$copy.released" ] || fail "the holding viewer did not let go"
}
# Steps 1 and 2: the box ticked, then "Confirm & continue". (The headings are found by their start:
# a label wrapped to its width holds line breaks.)
tick_and_confirm() {
  local text=$1 box=$2 confirm=$3 name=$4 window
  probe wait "$text" 60 >"$work/step.out" || fail "'$text' did not show"
  window=$(awk '$1=="window"{print $2}' "$work/step.out")
  read -r x y <<<"$(centre "$work/step.out" "$box")"
  [ -n "${x:-}" ] || fail "no box $box in '$text'"
  click "$x" "$y"
  sleep 1 && shot "$name"
  read -r x y <<<"$(centre "$work/step.out" "$confirm")"
  click "$x" "$y"
  probe gone "$window" 60 || fail "'$text' stayed after Confirm & continue"
}
# The user's account goes, a signing tool asks for the certificate (its answer in OUT.out, its
# process in $asker), and the user goes through the wallet logins and the wizard up to step 3
# (described in $work/step3.out); the screenshots' names begin with PREFIX.
to_step3() {
  local out=$1 prefix=${2:-}
  control /control/removeAccount '{"nationalNumber":"55000000501"}' >/dev/null ||
    fail "the service kept the account"
  wine "$build/client/scrivo-client.exe" retrieve >"$work/$out.out" 2>"$work/$out.err" &
  asker=$!
  probe wait "Sign your documents with a Veloria-backed proof of legal validity." 90 \
    >"$work/home-$out.out" || fail "the home dialog did not show for the new user"
  before=$(polls)
  # By the keyboard alone: the dialog opens with the focus on the wallet card, Tab and Shift+Tab
  # move it to the eID card and back, Enter presses the wallet card.
  home=$(awk '$1=="window"{print $2}' "$work/home-$out.out")
  await_focus "$home" 7001 || fail "the home dialog did not open with the focus on the wallet card"
  xdotool key Tab
  await_focus "$home" 7002 || fail "Tab did not move the focus to the eID card"
  xdotool key shift+Tab
  await_focus "$home" 7001 || fail "Shift+Tab did not move the focus back to the wallet card"
  xdotool key Return
  probe wait "Scan the QR code" 60 >/dev/null || fail "Enter on the wallet card brought no wallet login"
  wallet_steps "$before" "${prefix}8-wallet-login-new-user"
  # That login was at the ordinary level: the agreement needs the highest, so scrivo says so and
  # shows a new code.
  probe wait "scrivo $version" 60 >"$work/level.out" || fail "no word about the highest security level"
  shot "${prefix}8-level-message"
  before=$(polls)
  probe press "$(awk '$1=="window"{print $2}' "$work/level.out")" OK || fail "the message has no OK"
  probe wait "Scan the QR code" 60 >/dev/null || fail "no second wallet login"
  wallet_steps "$before" "${prefix}8-wallet-login-highest"
  probe wait "Create your signing certificate" 60 >"$work/overview.out" || fail "no wizard overview"
  sleep 1 && shot "${prefix}9-wizard-overview"
  read -r x y <<<"$(centre "$work/overview.out" 7101)"
  click "$x" "$y"
  tick_and_confirm "Step 1." 7203 7205 "${prefix}10-wizard-step1"
  tick_and_confirm "Step 2." 7305 7306 "${prefix}11-wizard-step2"
  probe wait "Step 3." 60 >"$work/step3.out" || fail "step 3 did not show"
}

rm -f "$copy"
viewer "C:\\windows\\system32\\cmd.exe /c copy /y \"%1\" \"$(winpath "$copy")\""
to_step3 onboard
for _ in $(seq 300); do [ -s "$copy" ] && break; sleep 0.1; done
[ -s "$copy" ] || fail "the agreement never reached the PDF viewer"
sleep 1
pdfinfo "$copy" >"$work/agreement.info" 2>&1 || fail "the viewer got no PDF: $(head -3 "$work/agreement.info")"
pdftotext "$copy" - | grep -q 55000000501 || fail "the agreement does not name the user"
shot 12-wizard-step3
# The link hands the same file to the viewer again; this time the viewer holds it open without
# sharing its deletion, so removing the file when the step ends fails.
holding_viewer "$work/release-signed"
read -r x y <<<"$(awk '$1=="control" && index($0, "Open the user agreement again") {
  print int($4 + $6 / 2), int($5 + $7 / 2); exit }' "$work/step3.out")"
[ -n "${x:-}" ] || fail "step 3 has no link to open the agreement again"
click "$x" "$y"
agreement=$(held_file)
for _ in $(seq 300); do [ -s "$copy" ] && break; sleep 0.1; done
pdftotext "$copy" - | grep -q 55000000501 || fail "the link did not open the agreement again"
before=$(polls)
read -r x y <<<"$(centre "$work/step3.out" 7404)"
click "$x" "$y"
probe wait "Sign the subscriber agreement with Walleto" 60 >/dev/null ||
  fail "Confirm brought no wallet dialog for the agreement"
wallet_steps "$before" 13-wallet-agreement
# The signed agreement's outcome whatever became of the file: the new certificate.
finish $asker 120 || fail "the new user's retrieval failed: $(cat "$work/onboard.out" "$work/onboard.err")"
[ "$(head -1 "$work/onboard.out" | tr -d '\r')" = OK ] ||
  fail "the new user's answer: $(head -3 "$work/onboard.out")"
python3 - "$work/onboard.out" "$work/new.der" <<'PY' || fail "the new user's answer carries no certificate"
import base64, json, sys
doc = json.loads(open(sys.argv[1]).read().split("\n", 2)[2])
open(sys.argv[2], "wb").write(base64.b64decode(doc["signingCertificate"]))
PY
case $(openssl x509 -inform DER -in "$work/new.der" -noout -subject -nameopt oneline) in
  *Veldan*) ;; *) fail "not the new user's certificate" ;;
esac
[ "$(control /control/accountOf '{"nationalNumber":"55000000501"}' |
  python3 -c 'import json,sys; print(json.load(sys.stdin).get("active"))')" = True ] ||
  fail "the service has no account after the wizard"

# 8. The viewer still holds the agreement: its removal failed and was logged. Once the viewer lets
# go, the end of the next flow removes it.
[ -f "$agreement" ] || fail "the agreement file is gone while the viewer holds it"
grep -q "Could not remove the agreement file $(basename "$agreement")" "$work"/log/*.log ||
  fail "the failed removal of the agreement file is not in the log"
let_go "$work/release-signed"
wine "$build/client/scrivo-client.exe" retrieve >"$work/again.out" 2>"$work/again.err" &
asker=$!
probe wait "Sign your documents with a Veloria-backed proof of legal validity." 90 \
  >"$work/home5.out" || fail "the home dialog did not show for the next retrieval"
home=$(awk '$1=="window"{print $2}' "$work/home5.out")
for _ in 1 2 3; do
  click_text "$work/home5.out" "Use existing certificate"
  probe gone "$home" 5 && break
done
# The user keeps the certificate the tool has: the request ends, as cancelled.
finish $asker || true
[ "$(head -1 "$work/again.out" | tr -d '\r')" = CANCELLED ] ||
  fail "the next retrieval: $(cat "$work/again.out" "$work/again.err")"
[ ! -e "$agreement" ] || fail "the agreement file stayed after the viewer let go and a flow ended"

# 9. Another wizard, stopped at step 3 while the viewer holds the agreement: the signing tool is
# told the user cancelled, not that something failed. scrivo then ends abruptly with the file still
# held; once the viewer let go, scrivo's next start removes it.
holding_viewer "$work/release-stopped"
to_step3 stopped 14-stopped-
agreement=$(held_file)
shot 14-stopped-12-wizard-step3
read -r x y <<<"$(centre "$work/step3.out" 7090)"
[ -n "${x:-}" ] || fail "step 3 has no Stop activation"
click "$x" "$y"
finish $asker || true
[ "$(head -1 "$work/stopped.out" | tr -d '\r')" = CANCELLED ] ||
  fail "Stop activation answered: $(head -3 "$work/stopped.out")"
[ -f "$agreement" ] || fail "the agreement file is gone while the viewer holds it"
grep -q "Could not remove the agreement file $(basename "$agreement")" "$work"/log/*.log ||
  fail "the failed removal of the stopped wizard's agreement is not in the log"
wine taskkill /f /im scrivo.exe >/dev/null 2>&1 || fail "scrivo could not be ended"
for _ in $(seq 300); do probe mutex 'Local\scrivo-' 2>/dev/null || break; sleep 0.2; done
probe mutex 'Local\scrivo-' 2>/dev/null && fail "scrivo did not end"
let_go "$work/release-stopped"
[ -f "$agreement" ] || fail "the agreement file went with nobody to remove it"
(cd "$build/app" && exec wine scrivo.exe) >"$work/restarted.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -e "$agreement" ] || break; sleep 0.2; done
[ ! -e "$agreement" ] || fail "scrivo's next start left the agreement file of the stopped wizard"
probe mutex 'Local\scrivo-' || fail "scrivo did not start again"
echo "PASS: scrivo.exe under wine"
