# Driving scrivo's real dialogs from outside the program, as a user would, under an X server
# without a window manager (every dialog sits at 0,0). Sourced by the end-to-end tests and the demo.
#
# The caller defines:
#   fail MESSAGE         ends the run (a test) or reports and goes on returning non-zero (the demo)
#   shot NAME            saves a screenshot of the screen under a name of the story
# and may set SCRIVO_PIN (default 1234). The wallet functions tell the test service what the
# wallet app does, through its control port: they need control_port and control_token.
#
# Buttons are found on the screen by their colours (the dialogs draw them themselves): a filled
# area of the primary, danger or disabled colour; texts by their exact colour. Clicking what is
# seen keeps the scripts away from the dialogs' layout arithmetic.

dialogs_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly primary_rgb=15,108,189 primary_disabled_rgb=190,190,190 danger_rgb=196,47,47
readonly unticked_text_rgb=128,128,128 link_rgb=15,108,189

# scrivo's dialogs are titled "scrivo", like the tray icon's small window: the visible ones wider
# than 300 pixels, one window id a line.
scrivo_dialogs() {
  local w width
  for w in $(xdotool search --onlyvisible --name '^scrivo$' 2>/dev/null); do
    width=$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | awk -F= '$1=="WIDTH"{print $2}')
    [ "${width:-0}" -gt 300 ] && echo "$w"
  done
  return 0
}

# Waits (30 s) for a scrivo dialog that is none of the given window ids and prints its id.
new_dialog() {
  local w old
  for _ in $(seq 300); do
    for w in $(scrivo_dialogs); do
      for old in "$@"; do [ "$w" = "$old" ] && continue 2; done
      echo "$w"
      return 0
    done
    sleep 0.1
  done
  return 1
}

# Waits (30 s) for one of scrivo's message boxes (titled "scrivo" and the version) and prints its id.
message_box() {
  local w
  for _ in $(seq 300); do
    w=$(xdotool search --onlyvisible --name '^scrivo [0-9]' 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

# Answers message box W with its default button (OK).
answer_box() {
  xdotool windowfocus "$1" 2>/dev/null || true
  xdotool key --window "$1" Return 2>/dev/null || xdotool key Return
}

# Waits (30 s) until window W is no longer shown.
dialog_gone() {
  for _ in $(seq 300); do
    xdotool getwindowgeometry "$1" >/dev/null 2>&1 &&
      xdotool search --onlyvisible --name '' 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}

# "WIDTH HEIGHT" of window W.
dialog_size() {
  xdotool getwindowgeometry --shell "$1" | awk -F= '$1=="WIDTH"{w=$2} $1=="HEIGHT"{h=$2} END{print w, h}'
}

# The areas "x0 y0 x1 y1" (screen coordinates, largest first) of colour RGB inside window W:
# runs of at least MIN_RUN pixels (default 30) stacked at least MIN_HEIGHT rows (default 10);
# FLAG --darkest: only where nothing around is darker (text of that grey, see find_colour.py).
areas_in() {
  local w=$1 rgb=$2 run=${3:-30} height=${4:-10} flag=${5:-} geo x y file
  geo=$(xdotool getwindowgeometry --shell "$w" 2>/dev/null) || return 1
  x=$(echo "$geo" | awk -F= '$1=="X"{print $2}')
  y=$(echo "$geo" | awk -F= '$1=="Y"{print $2}')
  file=$(mktemp /tmp/scrivo-window-XXXXXX.png)
  import -window "$w" "$file" 2>/dev/null || { rm -f "$file"; return 1; }
  python3 "$dialogs_dir/find_colour.py" $flag "$file" "$rgb" "$run" "$height" |
    awk -v x="$x" -v y="$y" '{print $1 + x, $2 + y, $3 + x, $4 + y}'
  local status=${PIPESTATUS[0]}
  rm -f "$file"
  return "$status"
}

# Waits (20 s) for an area of colour RGB in window W (see areas_in) and prints the largest.
wait_area() {
  local found
  for _ in $(seq 40); do
    found=$(areas_in "$@" | head -1) && [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.5
  done
  return 1
}

click_at() {
  xdotool mousemove "$1" "$2" sleep 0.2 click 1
  # Away again, so no button keeps its hovered colour for the next look.
  xdotool sleep 0.2 mousemove 1279 0
}

# Clicks the middle of the largest area of colour RGB in window W (waiting for it, 20 s).
click_area() {
  local area
  area=$(wait_area "$@") || return 1
  # shellcheck disable=SC2086
  set -- $area
  click_at $((($1 + $3) / 2)) $((($2 + $4) / 2))
}

# Tells the test service's control port: PATH BODY; prints the answer.
service_control() {
  curl -s --fail -H "X-Control-Token: $control_token" -d "$2" "http://127.0.0.1:$control_port$1"
}

# How often the test service was called at PATH.
service_calls() {
  service_control /control/last "{\"path\":\"$1\"}" |
    python3 -c 'import json,sys; print(json.load(sys.stdin).get("count", 0))' 2>/dev/null || echo 0
}

# The wallet app's two steps for the wallet dialog now showing: once the dialog has shown the code
# of a new poll, the app scans it, then the user confirms. NAME names the two screenshots.
wallet_polls=0
wallet_app() {
  local polled=0
  for _ in $(seq 200); do
    polled=$(service_calls /srvremotesign/wallet/poll)
    [ "$polled" -gt "$wallet_polls" ] && break
    sleep 0.1
  done
  [ "$polled" -gt "$wallet_polls" ] || { fail "the wallet dialog never polled"; return 1; }
  sleep 0.5 && shot "$1-code"
  service_control /control/wallet '{"step":"scan"}' >/dev/null ||
    { fail "the service refused the scan"; return 1; }
  sleep 1 && shot "$1-scanned"
  service_control /control/wallet '{"step":"confirm"}' >/dev/null ||
    { fail "the service refused the confirmation"; return 1; }
  wallet_polls=$(service_calls /srvremotesign/wallet/poll)
}

# The wizard, from its overview to the agreement signed. MEANS eid: the PIN is typed into the
# agreement's PIN dialog; wallet: the wallet app scans and confirms the agreement's code. Prints nothing; screenshots
# through shot: wizard-overview, wizard-step1, wizard-step1-agreed, wizard-step2,
# wizard-step2-agreed, wizard-step3, wizard-step3-pin or the wallet app's. A caller's function
# wizard_step3_shown, when defined, runs while step 3 shows the agreement.
drive_wizard() {
  local means=$1 w seen=()
  w=$(new_dialog) || { fail "the wizard's overview did not show"; return 1; }
  seen+=("$w")
  [ "$(dialog_size "$w")" = "800 750" ] || { fail "not the overview: $(dialog_size "$w")"; return 1; }
  wait_area "$w" $primary_rgb >/dev/null || { fail "the overview has no primary button"; return 1; }
  shot wizard-overview
  click_area "$w" $primary_rgb || { fail "no 'Create signing certificate'"; return 1; }

  wizard_step "$means" 1 "${seen[@]}" || return 1
  seen+=("$step_window")
  wizard_step "$means" 2 "${seen[@]}" || return 1
  seen+=("$step_window")

  w=$(new_dialog "${seen[@]}") || { fail "step 3 did not show"; return 1; }
  seen+=("$w")
  wait_area "$w" $primary_rgb >/dev/null || { fail "step 3 has no Confirm"; return 1; }
  # The agreement's first page: a white sheet taller than any white panel of the dialog.
  wait_area "$w" 255,255,255 150 200 >/dev/null || { fail "step 3 shows no agreement page"; return 1; }
  sleep 1
  shot wizard-step3
  if declare -F wizard_step3_shown >/dev/null; then wizard_step3_shown || return 1; fi
  click_area "$w" $primary_rgb || { fail "no Confirm in step 3"; return 1; }
  local signer
  signer=$(new_dialog "${seen[@]}") || { fail "no signing dialog after Confirm"; return 1; }
  if [ "$means" = eid ]; then
    sleep 1
    xdotool windowfocus "$signer" 2>/dev/null || true
    xdotool type --delay 50 "${SCRIVO_PIN:-1234}"
    sleep 1
    shot wizard-step3-pin
    xdotool key Return
  else
    wallet_app wizard-step3-wallet || { fail "the wallet app did not sign the agreement"; return 1; }
  fi
  dialog_gone "$signer" || { fail "the signing dialog stayed"; return 1; }
  dialog_gone "$w" || { fail "step 3 stayed after the agreement was signed"; return 1; }
}

# Steps 1 and 2: tick the box by clicking its grey label, see the button turn enabled and the label
# black, confirm; the step closes itself once its worker has its answer. Sets step_window.
wizard_step() {
  local means=$1 n=$2 w glyph
  shift 2
  w=$(new_dialog "$@") || { fail "step $n did not show"; return 1; }
  step_window=$w
  [ "$(dialog_size "$w")" = "800 700" ] || { fail "not step $n: $(dialog_size "$w")"; return 1; }
  wait_area "$w" $primary_disabled_rgb >/dev/null || {
    fail "step $n: 'Confirm & continue' is not disabled before the box is ticked"; return 1; }
  areas_in "$w" $primary_rgb >/dev/null && { fail "step $n: enabled before the tick"; return 1; }
  shot wizard-step$n
  glyph=$(areas_in "$w" $unticked_text_rgb 1 1 --darkest | head -1) || true
  [ -n "$glyph" ] || { fail "step $n: no grey label beside the box"; return 1; }
  # shellcheck disable=SC2086
  set -- $glyph
  click_at $((($1 + $3) / 2)) $((($2 + $4) / 2))
  wait_area "$w" $primary_rgb >/dev/null || {
    fail "step $n: ticking did not enable 'Confirm & continue'"; return 1; }
  areas_in "$w" $unticked_text_rgb 1 1 --darkest >/dev/null && {
    fail "step $n: the label stayed grey"; return 1; }
  shot wizard-step$n-agreed
  click_area "$w" $primary_rgb || return 1
  dialog_gone "$w" || { fail "step $n stayed open after 'Confirm & continue'"; return 1; }
}
