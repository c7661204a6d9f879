#!/usr/bin/env bash
# scripts/peers on a desktop where systemd's pcscd.socket serves the machine: the socket unit and its
# service are stopped for the test daemon and started again afterwards, also when the start fails or
# is interrupted; without such a unit, a socket file no daemon of ours made is never removed. These
# machines run no systemd, so a stand-in systemctl on PATH plays it and records every call.
set -euo pipefail
peers=$1
work=$(mktemp -d)
trap 'SCRIVO_PEERS_DIR=$work/peers SCRIVO_PEERS_STATE=$work/state "$peers" stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; echo "systemctl calls:" >&2; cat "$work/calls" >&2 || true; exit 1; }

mkdir -p "$work/bin"
cat >"$work/bin/systemctl" <<STANDIN
#!/usr/bin/env bash
echo "\$*" >>"$work/calls"
case "\$1" in
  is-active) [ "\$(cat "$work/unit")" = active ] ;;
  stop) echo inactive >"$work/unit" ;;
  start) echo active >"$work/unit" ;;
esac
STANDIN
chmod +x "$work/bin/systemctl"
export PATH=$work/bin:$PATH SCRIVO_PEERS_DIR=$work/peers SCRIVO_PEERS_STATE=$work/state

# Waits up to 60 s for a command to succeed (an event, not a time).
eventually() {
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  return 1
}
unit_is() { [ "$(cat "$work/unit")" = "$1" ]; }
called() { grep -qx "$1" "$work/calls"; }

echo "== the socket unit is active: stopped for our daemon, started again by stop"
echo active >"$work/unit"
: >"$work/calls"
"$peers" start >/dev/null || fail "start"
called "stop pcscd.socket pcscd.service" || fail "the system units were not stopped"
unit_is inactive || fail "the unit still runs beside our daemon"
"$peers" status >/dev/null || fail "our daemon does not run"
"$peers" stop >/dev/null || fail "stop"
called "start pcscd.socket" || fail "the socket unit was not started again"
unit_is active || fail "the unit was left stopped"

echo "== a start that fails gives the unit back"
echo active >"$work/unit"
: >"$work/calls"
mkdir -p "$work/fake"
# A daemon that never says it is ready.
printf '#!/usr/bin/env bash\nexec -a pcscd sleep 600\n' >"$work/fake/pcscd"
chmod +x "$work/fake/pcscd"
if PATH=$work/fake:$PATH SCRIVO_PEERS_TIMEOUT=2 "$peers" start >/dev/null 2>&1; then
  fail "a daemon that never got ready was reported as started"
fi
unit_is active || fail "the unit was left stopped after a failed start"

echo "== an interrupted start gives the unit back"
echo active >"$work/unit"
: >"$work/calls"
PATH=$work/fake:$PATH SCRIVO_PEERS_TIMEOUT=120 "$peers" start >/dev/null 2>&1 &
starter=$!
eventually called "stop pcscd.socket pcscd.service" || fail "the start never stopped the unit"
kill -TERM "$starter"
wait "$starter" 2>/dev/null || true
eventually unit_is active || fail "the unit was left stopped after an interrupted start"
"$peers" stop >/dev/null 2>&1 || true

echo "== a caller's exit trap restores what a start left stopped"
echo active >"$work/unit"
: >"$work/calls"
bash -c "trap '\"$peers\" restore' EXIT; \"$peers\" start >/dev/null; kill -TERM \$\$" || true
unit_is active || fail "restore did not start the unit again"
"$peers" stop >/dev/null

echo "== no systemd unit: a socket file that no daemon of ours made is left alone"
if [ -e /run/pcscd/pcscd.comm ] || pidof pcscd >/dev/null || [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root and no pcscd socket of the machine's own"
else
  echo inactive >"$work/unit"
  : >"$work/calls"
  mkdir -p /run/pcscd
  : >/run/pcscd/pcscd.comm
  ino=$(stat -c %i /run/pcscd/pcscd.comm)
  if SCRIVO_PEERS_WAIT_OTHER=1 "$peers" start >/dev/null 2>&1; then
    rm -f /run/pcscd/pcscd.comm
    fail "a socket file that is not ours was taken over"
  fi
  [ "$(stat -c %i /run/pcscd/pcscd.comm 2>/dev/null)" = "$ino" ] || fail "a socket file that is not ours was removed"
  rm -f /run/pcscd/pcscd.comm
  ! called "stop pcscd.socket pcscd.service" || fail "an inactive unit was stopped"
fi
echo PASS
