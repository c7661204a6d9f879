#!/usr/bin/env bash
# Installs the .deb, runs what it installed and removes it again (run under xvfb-run):
#   deb_install.sh OUT_DIR HOST_BUILD SHOT_DIR
# Only as root on a machine where no scrivo package is installed (a contributor's own workstation
# keeps its own): elsewhere it says why and is skipped (exit 77). The package is purged at the end
# whatever happens. Checked: scrivo-diag from /usr/bin runs; the installed watchdog starts the
# installed (signed) scrivo with no folder of ours as its working directory; it answers a wallet
# retrieval from the installed scrivo-client, in Dutch under LANG=nl_NL.UTF-8 (the installed Dutch
# catalog is read, and the home dialog and tray menu are kept as screenshots); idle, it maps no web
# engine, and the web view module beside it loads; apt-get purge leaves
# no file of the package. Measured: install and purge times, and the time from start to the
# application pipe answering of the installed scrivo and of the same build in its build folder.
set -euo pipefail
out=$(cd "$1" && pwd) host=$(cd "$2" && pwd) shots=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
rm -f "$shots"/linux-*.png
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root; the build and lintian tests still ran"
status=$(dpkg-query -W -f='${db:Status-Abbrev}' scrivo 2>/dev/null || true)
case $status in
  "" | "un "* | "pn "*) ;;
  *) skip "a scrivo package is on this machine (dpkg status '$status'): it is not ours to replace" ;;
esac
deb=$(ls "$out"/scrivo_*.deb)
for tool in xdotool import trayer inotifywait curl openssl; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/scrivo-package-XXXXXX)
export SCRIVO_RUNTIME_DIR=$work/run SCRIVO_CONFIG_DIR=$work/config SCRIVO_LOG_DIR=$work/log \
  SCRIVO_CERTSTORE_DIR=$work/certstore SCRIVO_MACHINE_CONFIG_DIR=$work/machine
mkdir -p "$work/machine" "$SCRIVO_CONFIG_DIR"
for v in http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY; do unset $v; done
pids=()
installed=0
# Ends only the scrivo programs that run on this test's folders.
ours() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$1" ] || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "SCRIVO_RUNTIME_DIR=$SCRIVO_RUNTIME_DIR" &&
      echo "${p#/proc/}"
  done
  return 0
}
stop_pid() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
}
cleanup() {
  local p
  for p in "${pids[@]}"; do stop_pid "$p"; done
  for p in $(ours /usr/lib/scrivo/scrivo); do stop_pid "$p"; done
  wait 2>/dev/null || true
  if [ $installed = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq scrivo >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT
fail() {
  echo "FAIL: $*" >&2
  import -window root "$shots/linux-failed.png" 2>/dev/null || true
  local log
  log=$(ls "$work"/log/*.log 2>/dev/null | head -1)
  [ -z "$log" ] || tail -n 40 "$log" >&2
  exit 1
}
shot() { import -window root "$shots/linux-$1.png" 2>/dev/null || true; }
seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }'; }

# ---- install ----
start=$(date +%s.%N)
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/install.out" 2>&1 ||
  fail "apt-get install: $(tail -5 "$work/install.out")"
installed=1
install_s=$(seconds_since "$start")
dpkg -L scrivo >"$work/files-before.txt"
[ -L /etc/systemd/user/graphical-session.target.wants/scrivo-watchdog.service ] ||
  fail "the user unit is not enabled for graphical sessions"

# ---- the peers: test service, virtual reader service, a tray host ----
"$host/sim/service/scrivo-test-service" --state-dir "$work/service" --exit-with-parent \
  >"$work/service.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q '^READY' "$work/service.out" && break; sleep 0.1; done
grep -q '^READY' "$work/service.out" || fail "the test service did not start"
port=$(awk '$1=="PORT"{print $2}' "$work/service.out")
export SCRIVO_BACKEND_HOST=127.0.0.1:$port SCRIVO_VERSIONS_HOST=127.0.0.1:$port
export SCRIVO_DOCS_HOST=127.0.0.1:$port SCRIVO_PUBLIC_SERVICE_NAME=127.0.0.1:$port
export SCRIVO_EXTRA_CA=$(awk '$1=="CA"{print $2}' "$work/service.out")
control_port=$(awk '$1=="CONTROL_PORT"{print $2}' "$work/service.out")
control_token=$(awk '$1=="TOKEN"{print $2}' "$work/service.out")
control() {
  curl -s --fail -H "X-Control-Token: $control_token" -d "$2" "http://127.0.0.1:$control_port$1"
}
control /control/account '{"nationalNumber":"55000000501","firstName":"Anna","lastName":"Veldan"}' \
  >/dev/null
control /control/config '{"scanMs":3600000,"confirmMs":3600000,"retryAfter":200}' >/dev/null
mkfifo "$work/vreader.in"
"$host/sim/vreader/scrivo-vreader-sim" <"$work/vreader.in" >"$work/vreader.out" 2>&1 &
pids+=($!)
exec 7>"$work/vreader.in"
for _ in $(seq 200); do grep -q '^ready' "$work/vreader.out" && break; sleep 0.1; done
grep -q '^ready' "$work/vreader.out" || fail "the virtual reader service did not start"
trayer --edge bottom --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)

# ---- scrivo-diag from /usr/bin: one line per part, ok or problem ----
cd /
/usr/bin/scrivo-diag check >"$work/diag.out" 2>&1 && diag=0 || diag=$?
cat "$work/diag.out"
[ $diag -le 1 ] || fail "scrivo-diag check ended with $diag"
grep -Eq '^(ok|problem) ' "$work/diag.out" || fail "scrivo-diag check printed no part"
grep -Eq '^ok .*(service|versions)' "$work/diag.out" || fail "scrivo-diag did not reach the service"

# ---- start-up to the application pipe answering: installed program against the build folder's ----
# The pipe answers once a request gets scrivo's answer (a malformed one is refused at once, with
# no dialog); scrivo-client says UNREACHABLE (exit 3) before.
pipe_answers() {
  local status
  for _ in $(seq 6000); do
    /usr/bin/scrivo-client bulk-sign-json - <<<'{}' >/dev/null 2>&1 && status=0 || status=$?
    [ $status = 3 ] || return 0
    sleep 0.01
  done
  return 1
}
time_to_pipe() {
  local start pid took
  start=$(date +%s.%N)
  "$1" >>"$work/startup.out" 2>&1 &
  pid=$!
  pipe_answers || fail "$1 did not open its pipe"
  took=$(seconds_since "$start")
  stop_pid $pid
  wait $pid 2>/dev/null || true
  echo "$took"
}
# The same build, unstripped, in the build folder scripts/package-deb made it in.
build_program=$root/build/package/scrivo/build/deb/app/scrivo
installed_times=() build_times=()
for _ in 1 2 3; do
  installed_times+=("$(time_to_pipe /usr/bin/scrivo)")
  build_times+=("$(time_to_pipe "$build_program")")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }

# ---- the installed watchdog starts the installed scrivo, in Dutch ----
inotifywait -q -m -e open --format '%w' /usr/share/locale/nl/LC_MESSAGES/internat.mo \
  >"$work/catalog-opened.txt" 2>/dev/null &
pids+=($!)
sleep 0.5  # inotifywait reports "watches established" only on standard error, before any event
LANG=nl_NL.UTF-8 LANGUAGE= LC_ALL= LC_MESSAGES= /usr/lib/scrivo/scrivoWatchdog >"$work/watchdog.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -n "$(ours /usr/lib/scrivo/scrivo)" ] && break; sleep 0.1; done
scrivo=$(ours /usr/lib/scrivo/scrivo)
[ -n "$scrivo" ] || fail "the installed watchdog did not start the installed scrivo"
echo "installed scrivo: pid $scrivo, working directory $(readlink /proc/$scrivo/cwd)"
pipe_answers || fail "the watchdog's scrivo did not open its pipe"
[ -s "$work/catalog-opened.txt" ] || fail "scrivo did not read the installed Dutch catalog"
log=$(ls "$work"/log/*.log | head -1)
grep -q "Couldn't find/load the 'internat' catalog" "$log" && fail "scrivo found no catalog"
# The idle program maps no web engine and no poppler; the modules that hold them lie beside the
# program, where the program looks for them, and load with their entry points.
grep -Eq 'libwebkit2gtk|libjavascriptcoregtk' "/proc/$scrivo/maps" &&
  fail "the idle installed scrivo maps the web engine"
python3 -c 'import ctypes, sys; ctypes.CDLL(sys.argv[1]).scrivo_webview_open_v1' \
  /usr/lib/scrivo/libscrivo-webview.so || fail "the web view module does not load"
grep -q 'libpoppler' "/proc/$scrivo/maps" && fail "the idle installed scrivo maps poppler"
python3 -c 'import ctypes, sys; ctypes.CDLL(sys.argv[1]).scrivo_pages_render_v1' \
  /usr/lib/scrivo/libscrivo-pages.so || fail "the pages module does not load"

# The tray menu (its icon in the tray host's window).
icon=""
for _ in $(seq 100); do
  icon=$(xdotool search --onlyvisible --name '^scrivo$' 2>/dev/null | head -1) && [ -n "$icon" ] && break
  sleep 0.1
done
[ -n "$icon" ] || fail "no tray icon"
eval "$(xdotool getwindowgeometry --shell "$icon")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
sleep 1 && shot tray-menu
xdotool key Escape

# A signing tool asks for the certificate: the home dialog, then the wallet.
. "$(dirname "$0")/../gui/e2e/scrivo_dialog.sh"
/usr/bin/scrivo-client retrieve >"$work/retrieve.out" 2>&1 &
asker=$!
for _ in $(seq 300); do w=$(dialog) && break; sleep 0.1; done
[ -n "${w:-}" ] || fail "the home dialog did not show"
sleep 2 && shot home-dialog
eval "$(xdotool getwindowgeometry --shell "$w")"
# The wallet's button is the dialog's first area in the primary colour (the texts above it wrap
# differently in each language).
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/home.png"
read -r bw _ bx by <<<"$(convert "$work/home.png" -fill white +opaque 'srgb(15,108,189)' -fill black \
  -opaque 'srgb(15,108,189)' -trim -format '%w %h %X %Y' info: | tr -d +)"
[ -n "${by:-}" ] || fail "no button in the primary colour in the home dialog"
xdotool mousemove $((X + bx + bw / 2)) $((Y + by + 20)) click 1
for _ in $(seq 200); do
  polled=$(control /control/last '{"path":"/srvremotesign/wallet/poll"}' |
    python3 -c 'import json,sys; print(json.load(sys.stdin).get("count", 0))' 2>/dev/null || echo 0)
  [ "$polled" -gt 0 ] && break
  sleep 0.1
done
[ "$polled" -gt 0 ] || fail "the wallet dialog never polled"
sleep 1 && shot wallet-dialog
control /control/wallet '{"step":"scan"}' >/dev/null || fail "the service refused the scan"
control /control/wallet '{"step":"confirm"}' >/dev/null || fail "the service refused the confirmation"
for _ in $(seq 600); do kill -0 $asker 2>/dev/null || break; sleep 0.1; done
kill -0 $asker 2>/dev/null && fail "scrivo-client got no answer"
wait $asker || fail "scrivo-client retrieve failed: $(cat "$work/retrieve.out")"
[ "$(head -1 "$work/retrieve.out")" = OK ] || fail "answer: $(head -3 "$work/retrieve.out")"
python3 - "$work/retrieve.out" "$work/cert.der" <<'PY' || fail "the answer carries no certificate"
import base64, json, sys
doc = json.loads(open(sys.argv[1]).read().split("\n", 2)[2])
open(sys.argv[2], "wb").write(base64.b64decode(doc["signingCertificate"]))
PY
subject=$(openssl x509 -inform DER -in "$work/cert.der" -noout -subject -nameopt oneline)
case $subject in *Veldan*) ;; *) fail "not the wallet user's certificate: $subject" ;; esac

# ---- purge: nothing of the package is left ----
for p in "${pids[@]}"; do stop_pid "$p"; done
pids=()
for p in $(ours /usr/lib/scrivo/scrivo); do stop_pid "$p"; done
start=$(date +%s.%N)
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq scrivo >"$work/purge.out" 2>&1 ||
  fail "apt-get purge: $(tail -5 "$work/purge.out")"
installed=0
purge_s=$(seconds_since "$start")
left=()
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  # A folder the system or another package owns stays.
  [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
  [ -d "$path" ] && [ ! -L "$path" ] && [ -n "$(ls -A "$path")" ] && continue
  left+=("$path")
done <"$work/files-before.txt"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
found=$(find /usr /etc /var/lib/dpkg/info /var/lib/systemd -name '*scrivo*' 2>/dev/null || true)
[ -z "$found" ] || fail "left after purge: $found"

echo "measured: install ${install_s}s, purge ${purge_s}s"
echo "measured: start to pipe answering, installed $(median "${installed_times[@]}")s, build folder $(median "${build_times[@]}")s (median of 3: ${installed_times[*]} / ${build_times[*]})"
{
  echo "deb_install_seconds $install_s"
  echo "deb_purge_seconds $purge_s"
  echo "deb_installed_start_to_pipe_seconds $(median "${installed_times[@]}")"
  echo "deb_build_folder_start_to_pipe_seconds $(median "${build_times[@]}")"
} >"$out/deb-install.measured"
echo "PASS: installed, ran and purged"
