# What the end-to-end scripts share: a work folder that the program's folders point into, the
# peers they start (test service, card peers, virtual reader service, scrivo itself) and their
# clean-up. Sourced after `means`, `build`, `root` and `shots` are set; `failshot` names the
# screenshot taken on a failure.
work=$(mktemp -d /tmp/scrivo-e2e-XXXXXX)
export SCRIVO_RUNTIME_DIR=$work/run SCRIVO_CONFIG_DIR=$work/config SCRIVO_LOG_DIR=$work/log \
  SCRIVO_CERTSTORE_DIR=$work/certstore SCRIVO_MACHINE_CONFIG_DIR=$work/machine \
  SCRIVO_PEERS_DIR=$work/peers
mkdir -p "$work/machine" "$SCRIVO_CONFIG_DIR"
for v in http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY; do unset $v; done
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ "$means" != eid ] || "$root/scripts/peers" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -z "${failshot:-}" ] || import -window root "$failshot" 2>/dev/null || true
  local log
  log=$(ls "$work"/log/*.log 2>/dev/null | head -1)
  [ -z "$log" ] || tail -n 40 "$log" >&2
  [ ! -s "$work/scrivo.out" ] || tail -n 30 "$work/scrivo.out" >&2
  exit 1
}
# Waits until FILE holds a line matching PATTERN (20 s).
wait_for() {
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no '$2' in $1"
}

# The test service; scrivo is pointed at it, and control_port/control_token reach its controls.
start_service() {
  "$build/sim/service/scrivo-test-service" --state-dir "$work/service" --exit-with-parent \
    >"$work/service.out" 2>&1 &
  pids+=($!)
  wait_for "$work/service.out" '^READY'
  local port
  port=$(awk '$1=="PORT"{print $2}' "$work/service.out")
  export SCRIVO_BACKEND_HOST=127.0.0.1:$port SCRIVO_VERSIONS_HOST=127.0.0.1:$port
  export SCRIVO_DOCS_HOST=127.0.0.1:$port SCRIVO_PUBLIC_SERVICE_NAME=127.0.0.1:$port
  export SCRIVO_EXTRA_CA=$(awk '$1=="CA"{print $2}' "$work/service.out")
  control_port=$(awk '$1=="CONTROL_PORT"{print $2}' "$work/service.out")
  control_token=$(awk '$1=="TOKEN"{print $2}' "$work/service.out")
}

# pcscd with the virtual reader, the card emulator and the PKCS#11 module for Alice's card
# (PIN 1234); the card goes in through file descriptor 8.
start_card_peers() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 365 \
    -subj "/C=XV/CN=Alice Specimen (Authentication)/SN=Specimen/GN=Alice/serialNumber=33000000301" \
    -keyout "$work/card.key" -out "$work/card.pem" 2>/dev/null
  printf '[slot]\nid = 1\nreader = Virtual PCD 00 00\ncert = card.pem\nkey = card.key\npin = 1234\n' \
    >"$work/pkcs11.conf"
  export SCRIVO_SIM_PKCS11_CONFIG=$work/pkcs11.conf
  export SCRIVO_PKCS11_MODULE=$build/sim/pkcs11/ovik_sa_pkcs11_sim.so
  "$root/scripts/peers" start >/dev/null || fail "pcscd did not start"
  mkfifo "$work/card.in"
  "$build/sim/card/scrivo-card-sim" 35963 eid1 <"$work/card.in" >"$work/card.out" 2>&1 &
  pids+=($!)
  exec 8>"$work/card.in"
}

# The virtual reader service (kept running by file descriptor 7).
start_vreader() {
  mkfifo "$work/vreader.in"
  "$build/sim/vreader/scrivo-vreader-sim" <"$work/vreader.in" >"$work/vreader.out" 2>&1 &
  pids+=($!)
  exec 7>"$work/vreader.in"
  wait_for "$work/vreader.out" '^ready'
}

# Whether scrivo has the web engine mapped (only the agreement's viewer loads it, on demand).
maps_web_engine() {
  grep -Eq 'libwebkit2gtk|libjavascriptcoregtk' "/proc/$scrivo_pid/maps"
}

. "$(dirname "${BASH_SOURCE[0]}")/scrivo_dialog.sh"

# scrivo itself, once its application pipe is open.
start_scrivo() {
  (cd "$build/run" && exec "$build/app/scrivo") >"$work/scrivo.out" 2>&1 &
  pids+=($!)
  scrivo_pid=$!
  for _ in $(seq 300); do [ -S "$SCRIVO_RUNTIME_DIR/scrivoapp" ] && break; sleep 0.1; done
  [ -S "$SCRIVO_RUNTIME_DIR/scrivoapp" ] || fail "scrivo did not open its pipe"
}
