#!/usr/bin/env bash
# The Windows installer under wine, in a wine prefix of its own (run under xvfb-run):
#   msi_wine.sh MSI_DIR WIN32_BUILD HOST_BUILD SIGNER_DIR SHOT_DIR
# msiexec /i puts every file at C:\Program Files\scrivo\scrivo\, the machine-wide Run entry, the
# Start menu entry and one Add/Remove Programs entry. The installed watchdog (the Run entry's
# command) starts the installed scrivo.exe once its Authenticode signature passes wine's trust
# provider and names the signer (the watchdog's own tests under wine show the refusals: unsigned,
# another signer, changed after signing); the tray menu shows; the plug-in stand-in gets its
# answer through the installed scrivoBroker.exe and PenholdClient.dll (the home dialog shows).
# The next version's installer replaces the installed one in place (one Add/Remove entry, the
# user's settings kept); msiexec /x removes every installed file, the Run entry and the Start menu
# entry, and keeps the user's settings.
# Measured: install, upgrade and removal times; start to the pipe answering of the installed
# scrivo.exe and of the build folder's.
set -euo pipefail
msis=$(cd "$1" && pwd) build=$(cd "$2" && pwd) host=$(cd "$3" && pwd) signer=$(cd "$4" && pwd)
shots=$5
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
rm -f "$shots"/windows-*.png
{ read -r version; read -r next; } <"$msis/versions"
service=$host/sim/service/scrivo-test-service

export WINEPREFIX=$msis/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
work=$(mktemp -d /tmp/scrivo-msi-XXXXXX)
pids=()
cleanup() {
  local p
  wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
shot() { import -window root "$shots/windows-$1.png" 2>/dev/null || true; }
fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$work"/log/*.log; do [ -f "$log" ] && tail -n 30 "$log" >&2; done
  shot failed
  exit 1
}
winpath() { printf 'Z:%s' "${1//\//\\}"; }
probe() { wine "$build/tests/gui/wine/wine_probe.exe" "$@"; }
seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }'; }
click() { xdotool mousemove "$1" "$2" sleep 0.3 mousedown "${3:-1}" sleep 0.2 mouseup "${3:-1}"; }
centre_of() {
  awk -v t="$2" '$1=="control" { sub(/\r$/, ""); text = $0; for (i = 1; i <= 7; i++) sub(/^[^ ]* /, "", text)
    if (text != t) next
    at = int($4 + $6 / 2) " " int($5 + $7 / 2)
    if ($3 == "Button") { button = at; exit }
    if (first == "") first = at }
    END { print (button != "" ? button : first) }' "$1"
}
installdir="$WINEPREFIX/drive_c/Program Files/scrivo/scrivo"
runkey='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
# The installed programs of this prefix that run now (wine shows a process's Windows path as its
# command line).
running() {
  local p
  for p in $(pgrep -f "Program Files.scrivo.scrivo.${1//./[.]}"); do
    { tr '\0' '\n' <"/proc/$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" && echo "$p"; } 2>/dev/null || true
  done
  return 0
}
stop_installed() {
  local p
  for p in $(running scrivoWatchdog.exe) $(running scrivo.exe); do kill "$p" 2>/dev/null || true; done
  for _ in $(seq 100); do [ -z "$(running scrivoWatchdog.exe)$(running scrivo.exe)" ] && return 0; sleep 0.1; done
  fail "the installed programs did not end"
}
# The Add/Remove Programs entries named scrivo: "version publisher" per line.
arp_entries() {
  wine regedit /E "$(winpath "$work/uninstall.reg")" \
    'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall' >/dev/null 2>&1 || true
  iconv -f UTF-16LE -t UTF-8 "$work/uninstall.reg" 2>/dev/null | tr -d '\r' | awk -F'"' '
    /^\[/ { if (name == "scrivo") print version, publisher; name = version = publisher = "" }
    $2 == "DisplayName" { name = $4 } $2 == "DisplayVersion" { version = $4 } $2 == "Publisher" { publisher = $4 }
    END { if (name == "scrivo") print version, publisher }'
}
# Every staged file is installed, byte for byte.
check_files() {
  local stage=$1 f
  while read -r f; do
    cmp -s "$stage/$f" "$installdir/$f" || fail "not installed as built: $f"
  done < <(cd "$stage" && find . -type f ! -name scrivo.ico | sed 's|^\./||')
}
# Start to the application pipe answering: a malformed request is refused at once, with no dialog;
# before the pipe exists the client says UNREACHABLE (exit 3).
time_to_pipe() {
  local dir=$1 start status took
  start=$(date +%s.%N)
  (cd "$dir" && exec wine scrivo.exe) >>"$work/startup.out" 2>&1 &
  local pid=$!
  for _ in $(seq 300); do
    echo '{}' | wine "$installdir/scrivo-client.exe" bulk-sign-json - >/dev/null 2>&1 && status=0 || status=$?
    [ $status = 3 ] || break
  done
  [ $status != 3 ] || fail "scrivo.exe in $dir never answered on its pipe"
  took=$(seconds_since "$start")
  kill $pid 2>/dev/null || true
  for p in $(running scrivo.exe); do kill "$p" 2>/dev/null || true; done
  for _ in $(seq 100); do probe mutex 'Local\scrivo-' >/dev/null 2>&1 || break; sleep 0.2; done
  wait $pid 2>/dev/null || true
  echo "$took"
}

wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p 2>/dev/null || true
wineboot </dev/null >/dev/null 2>&1
wine explorer /desktop=shell,1280x900 </dev/null >/dev/null 2>&1 &
pids+=($!)

# The signer's CA is a trusted root of this machine, as the maker's CA is on a user's.
der_hex=$(xxd -p "$signer/ca.der" | tr -d '\n')
len=$(stat -c %s "$signer/ca.der")
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
ca_sha1=$(openssl x509 -inform DER -in "$signer/ca.der" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
wine reg add "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$ca_sha1" /v Blob \
  /t REG_BINARY /d "$(le32 32)$(le32 1)$(le32 "$len")$der_hex" /f >/dev/null 2>&1 ||
  fail "the signer's CA could not be made a trusted root"

# The user's own settings, which no installer step may touch.
roaming=$(find "$WINEPREFIX/drive_c/users" -mindepth 3 -maxdepth 3 -type d -path '*/AppData/Roaming' \
  ! -path '*/Public/*' | head -1)
[ -n "$roaming" ] || fail "the wine prefix has no user's roaming folder"
mkdir -p "$roaming"
printf '[user]\nauthentication_method=\n' >"$roaming/scrivo_settings.ini"
cp "$roaming/scrivo_settings.ini" "$work/settings.orig"

# ---- install ----
start=$(date +%s.%N)
wine msiexec /i "$(winpath "$msis/scrivo-$version.msi")" /qn >"$work/install.out" 2>&1 ||
  fail "msiexec /i: $(tail -5 "$work/install.out")"
install_s=$(seconds_since "$start")
check_files "$msis/stage-$version"
wine reg query "$runkey" /v scrivoWatchdog 2>/dev/null | tr -d '\r' >"$work/run.out" || true
grep -qF '"C:\Program Files\scrivo\scrivo\scrivoWatchdog.exe"' "$work/run.out" ||
  fail "no Run entry for the installed watchdog: $(cat "$work/run.out")"
# (wine puts the all-users Start menu entry in the installing user's menu)
start_menu_entry() { find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/scrivo.lnk' 2>/dev/null; }
[ -n "$(start_menu_entry)" ] || fail "no Start menu entry"
[ "$(arp_entries)" = "$version scrivo" ] || fail "Add/Remove Programs: '$(arp_entries)'"

# ---- the test service for the installed program ----
"$service" --state-dir "$work/service" --exit-with-parent >"$work/service.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q '^READY' "$work/service.out" && break; sleep 0.1; done
grep -q '^READY' "$work/service.out" || fail "the test service did not start"
port=$(awk '$1=="PORT"{print $2}' "$work/service.out")
mkdir -p "$work/log" "$work/machine"
for v in http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy; do unset $v; done
export SCRIVO_LOG_DIR=$(winpath "$work/log") SCRIVO_MACHINE_CONFIG_DIR=$(winpath "$work/machine")
export SCRIVO_BACKEND_HOST=127.0.0.1:$port SCRIVO_VERSIONS_HOST=127.0.0.1:$port
export SCRIVO_EXTRA_CA=$(winpath "$(awk '$1=="CA"{print $2}' "$work/service.out")")

# ---- the Run entry's command starts the watchdog, the watchdog the installed scrivo.exe ----
sleep 1
import -window root "$work/before.png"
run_command=$(awk '$1=="scrivoWatchdog" {sub(/^[^"]*/, ""); print}' "$work/run.out")
# The entry is one quoted path, started as the shell would: wine would escape its quotes on the way
# through cmd /c, so the path goes to wine itself.
[[ $run_command =~ ^\"([^\"]+)\"$ ]] || fail "the Run entry is not one quoted path: $run_command"
(cd "$WINEPREFIX/drive_c" && exec wine "${BASH_REMATCH[1]}") >"$work/watchdog.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -n "$(running scrivo.exe)" ] && break; sleep 0.1; done
[ -n "$(running scrivo.exe)" ] || fail "the installed watchdog did not start the installed scrivo.exe"
for _ in $(seq 300); do probe mutex 'Local\scrivo-' 2>/dev/null && break; sleep 0.2; done
probe mutex 'Local\scrivo-' >/dev/null || fail "the installed scrivo.exe holds no single-instance mutex"

# The tray menu: the icon is what changed in the notification area since the program started.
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
click $((ix + iw / 2)) $((iy + ih / 2)) 3
probe menu 10 >/dev/null || fail "the tray icon's right click opened no menu"
shot tray-menu
menu=$(probe menu 1 | awk '{print $2}')
click 900 500
probe gone "$menu" 20 || fail "the tray menu did not close"

# ---- the plug-in stand-in through the installed broker and DLL: the home dialog, then its answer ----
wine "$build/sim/plugin/scrivo-plugin-sim.exe" "C:\\Program Files\\scrivo\\scrivo\\scrivoBroker.exe" \
  >"$work/plugin.out" 2>&1 &
plugin=$!
probe wait "Sign your documents with a Veloria-backed proof of legal validity." 90 >"$work/home.out" ||
  fail "the plug-in's request brought up no home dialog: $(cat "$work/plugin.out")"
sleep 1 && shot home-dialog
home=$(awk '$1=="window"{print $2}' "$work/home.out")
for _ in 1 2 3; do
  read -r x y <<<"$(centre_of "$work/home.out" "Use existing certificate")"
  [ -n "${x:-}" ] || fail "the home dialog has no 'Use existing certificate'"
  click "$x" "$y"
  probe gone "$home" 5 && break
done
for _ in $(seq 600); do kill -0 $plugin 2>/dev/null || break; sleep 0.1; done
kill -0 $plugin 2>/dev/null && fail "the plug-in stand-in got no answer"
wait $plugin || fail "the plug-in stand-in failed: $(cat "$work/plugin.out")"
grep -q . "$work/plugin.out" || fail "the plug-in stand-in said nothing"
echo "plug-in stand-in: $(head -3 "$work/plugin.out" | tr -d '\r')"

stop_installed

# ---- start-up to the pipe answering: installed against the build folder's ----
# (after the tray check: the icons of the copies killed here stay in wine's tray until it redraws)
installed_times=() build_times=()
for _ in 1 2 3; do
  installed_times+=("$(time_to_pipe "$installdir")")
  build_times+=("$(time_to_pipe "$build/app")")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }

# ---- upgrade in place ----
start=$(date +%s.%N)
wine msiexec /i "$(winpath "$msis/scrivo-$next.msi")" /qn >"$work/upgrade.out" 2>&1 ||
  fail "msiexec /i (upgrade): $(tail -5 "$work/upgrade.out")"
upgrade_s=$(seconds_since "$start")
check_files "$msis/msi-stage"
[ "$(arp_entries)" = "$next scrivo" ] || fail "Add/Remove Programs after the upgrade: '$(arp_entries)'"
cmp -s "$roaming/scrivo_settings.ini" "$work/settings.orig" || fail "the upgrade changed the user's settings"

# ---- removal ----
start=$(date +%s.%N)
wine msiexec /x "$(winpath "$msis/scrivo-$next.msi")" /qn >"$work/remove.out" 2>&1 ||
  fail "msiexec /x: $(tail -5 "$work/remove.out")"
remove_s=$(seconds_since "$start")
left=$(find "$WINEPREFIX/drive_c/Program Files/scrivo" -type f 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal: $left"
wine reg query "$runkey" /v scrivoWatchdog >/dev/null 2>&1 && fail "the Run entry is left"
[ -z "$(start_menu_entry)" ] || fail "the Start menu entry is left: $(start_menu_entry)"
[ -z "$(arp_entries)" ] || fail "Add/Remove Programs still lists: $(arp_entries)"
cmp -s "$roaming/scrivo_settings.ini" "$work/settings.orig" || fail "the removal took the user's settings"

echo "measured: msiexec install ${install_s}s, upgrade ${upgrade_s}s, removal ${remove_s}s"
echo "measured: start to pipe answering under wine, installed $(median "${installed_times[@]}")s, build folder $(median "${build_times[@]}")s (median of 3: ${installed_times[*]} / ${build_times[*]})"
{
  echo "msi_install_seconds $install_s"
  echo "msi_upgrade_seconds $upgrade_s"
  echo "msi_remove_seconds $remove_s"
  echo "msi_installed_start_to_pipe_seconds $(median "${installed_times[@]}")"
  echo "msi_build_folder_start_to_pipe_seconds $(median "${build_times[@]}")"
} >"$msis/msi-install.measured"
echo "PASS: installed, ran, upgraded and removed under wine"
