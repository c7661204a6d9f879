#!/usr/bin/env bash
# Signing tools that no one here wrote sign through scrivo's PKCS#11 module, end to end under Xvfb:
#   p11_clients_e2e.sh MODE BUILD_DIR SHOT_DIR
# MODE names the means and the key the service issues the user:
#   wallet-ec   listing by OpenSC's pkcs11-tool and GnuTLS's p11tool (through p11-kit's
#               registration) never shows a window; pkcs11-tool and OpenSSL through libp11's
#               engine sign with ECDSA, and OpenSSL verifies
#   wallet-rsa  pkcs11-tool signs with RSA; poppler's pdfsig (NSS, the module added with modutil)
#               signs a PDF, the wallet signing dialog shows "1 document to sign", pdfsig verifies
#   eid-rsa     pdfsig signs with the certificate of an eID login, the PIN typed into scrivo
# The module of an AddressSanitizer build runs inside these uninstrumented programs with the
# sanitizer runtimes preloaded (leak checks off: the programs' own allocations are not ours).
set -euo pipefail
mode=$1 build=$2 shots=$3
means=${mode%%-*} key=${mode#*-}
root=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$shots"
rm -f "$shots/$mode"-*.png
failshot=$shots/$mode-failed.png
# shellcheck source=../e2e/e2e_env.sh
. "$root/tests/gui/e2e/e2e_env.sh"
# shellcheck source=../e2e/dialogs.sh
. "$root/tests/gui/e2e/dialogs.sh"
shot() { import -window root "$shots/$mode-$1.png" 2>/dev/null || true; }

module=$build/p11/scrivo-pkcs11.so
[ -f "$module" ] || fail "$module is not built"
preload=()
if ldd "$module" | grep libasan >/dev/null; then
  preload=(env "LD_PRELOAD=$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:alloc_dealloc_mismatch=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
fi
# A program that loads the module.
tool() { "${preload[@]}" "$@"; }
# The same through p11-kit's registration in the user's configuration, which p11-kit ignores in
# programs that run as root: there the program runs as user 1000 of a user namespace that maps
# to us, so that our files and pipes are still its own.
registered_tool() {
  if [ "$(id -u)" = 0 ]; then
    unshare --user --map-user=1000 --map-group=1000 -- "${preload[@]}" "$@"
  else
    tool "$@"
  fi
}

# GnuTLS's p11tool with the AddressSanitizer runtime preloaded hangs at exit, after it has written
# everything it lists, in glibc's locale lock (p11-kit's destructor calls freelocale), with or
# without our module: there it is given 30 s and judged by what it wrote.
p11tool_listing() {
  local command=("${preload[@]}" p11tool "$@")
  if [ "$(id -u)" = 0 ]; then
    command=(unshare --user --map-user=1000 --map-group=1000 -- "${command[@]}")
  fi
  if [ ${#preload[@]} -eq 0 ]; then
    "${command[@]}"
    return
  fi
  local rc=0
  timeout 30 "${command[@]}" || rc=$?
  [ $rc = 124 ] || return $rc
}

# Runs a listing command; fails when any scrivo dialog shows while it runs.
list_without_window() {
  local out=$1
  shift
  "$@" >"$out" 2>&1 &
  local lister=$! seen=0
  while kill -0 $lister 2>/dev/null; do
    [ -z "$(scrivo_dialogs)" ] || seen=1
    sleep 0.05
  done
  wait $lister || fail "$* failed: $(cat "$out")"
  [ -z "$(scrivo_dialogs)" ] || seen=1
  [ $seen = 0 ] || { shot listing-window; fail "a window showed while $* listed"; }
}

# Before a signing tool starts: the wallet polls seen so far (the last dialog has gone), so that
# the app scans only once the new dialog has polled its own session.
mark_polls() { wallet_polls=$(service_calls /srvremotesign/wallet/poll); }

# The user consents in the scrivo dialog now showing: in the wallet app, or with the PIN typed.
consent_step() {
  local name=$1 w
  w=$(scrivo_dialogs | head -1)
  [ -n "$w" ] || fail "$name: no consent dialog"
  if [ "$means" = wallet ]; then
    wallet_app "$name" || fail "$name: the wallet app did not confirm"
  else
    sleep 1
    xdotool windowfocus "$w" 2>/dev/null || true
    xdotool type --delay 50 1234
    shot "$name-pin"
    xdotool key Return
  fi
  dialog_gone "$w" || fail "$name: the consent dialog stayed"
  mark_polls
}

# Waits for a signing tool started in the background (pid $1) while the user consents once.
consent() {
  local signer=$1 name=$2 w=""
  for _ in $(seq 300); do
    w=$(scrivo_dialogs | head -1)
    [ -z "$w" ] || break
    kill -0 "$signer" 2>/dev/null ||
      fail "$name: the signing tool ended without a consent: $(cat "$work/$name.out" 2>/dev/null)"
    sleep 0.1
  done
  [ -n "$w" ] || fail "$name: no consent dialog showed"
  consent_step "$name"
  wait "$signer" || fail "$name: the signing tool failed: $(cat "$work/$name.out" 2>/dev/null)"
}

start_service
holder=55000000501 first=Anna last=Veldan
if [ "$means" = eid ]; then
  holder=33000000301 first=Alice last=Specimen
fi
service_control /control/account "{\"nationalNumber\":\"$holder\",\"firstName\":\"$first\",\
\"lastName\":\"$last\",\"keyType\":\"$key\"}" >/dev/null || fail "no account for the user"
service_control /control/config '{"scanMs":3600000,"confirmMs":3600000,"retryAfter":200}' \
  >/dev/null
if [ "$means" = eid ]; then
  start_card_peers
  # The eID middleware's calls: the PIN typed at each consent reaches the card as a login.
  { printf '[module]\ntrace = %s\n' "$work/eid-calls.log"; cat "$work/pkcs11.conf"; } \
    >"$work/pkcs11.conf.new"
  mv "$work/pkcs11.conf.new" "$work/pkcs11.conf"
fi
card_logins() { cat "$work/eid-calls.log" 2>/dev/null | grep -c '^C_Login .* 0x00000000$' || true; }
printf '[user]\nauthentication_method=%s\n' "$means" >"$SCRIVO_CONFIG_DIR/scrivo_settings.ini"
start_vreader
# The accessibility bus, where the dialogs' texts are read (the test runs in its own D-Bus session).
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  pids+=($!)
fi
start_scrivo

# The user's certificate reaches the store as a signing tool's retrieval leaves it there.
mark_polls
"$build/client/scrivo-client" retrieve >"$work/retrieve.out" &
consent $! retrieve
[ "$(head -1 "$work/retrieve.out")" = OK ] || fail "retrieval: $(head -3 "$work/retrieve.out")"
python3 - "$work/retrieve.out" "$work" <<'PY' || fail "the retrieval carries no certificate"
import base64, json, sys
doc = json.loads(open(sys.argv[1]).read().split("\n", 2)[2])
open(sys.argv[2] + "/user.der", "wb").write(base64.b64decode(doc["signingCertificate"]))
for name, der in zip(("subca", "root"), doc["certificateChain"]):
    open(sys.argv[2] + "/" + name + ".der", "wb").write(base64.b64decode(der))
PY
openssl x509 -inform DER -in "$work/user.der" -noout -pubkey >"$work/user.pub"
id=$(openssl x509 -inform DER -in "$work/user.der" -noout -fingerprint -sha1 | cut -d= -f2 |
  tr -d : | tr 'A-F' 'a-f')
[ -f "$SCRIVO_CERTSTORE_DIR/$id.der" ] || fail "the certificate is not in the user's store"
uri_id=$(echo "$id" | sed 's/../%&/g')
shot 1-retrieved

if [ "$mode" = wallet-ec ]; then
  # Listing: the token through p11-kit's registration of the module, and OpenSC's view of it.
  export XDG_CONFIG_HOME=$work/xdg
  "$root/p11/register-dev" "$build" >/dev/null
  list_without_window "$work/tokens.out" p11tool_listing --list-tokens
  grep -q 'scrivo remote signing' "$work/tokens.out" ||
    fail "p11tool does not list the token: $(cat "$work/tokens.out")"
  list_without_window "$work/certs.out" p11tool_listing --list-all-certs \
    'pkcs11:token=scrivo%20remote%20signing'
  grep -qi "id=$uri_id" "$work/certs.out" ||
    fail "p11tool does not list the certificate: $(cat "$work/certs.out")"
  list_without_window "$work/slots.out" tool pkcs11-tool --module "$module" --list-slots
  grep -q 'token label *: scrivo remote signing' "$work/slots.out" ||
    fail "pkcs11-tool lists no token: $(cat "$work/slots.out")"
  list_without_window "$work/objects.out" tool pkcs11-tool --module "$module" --list-objects
  for kind in 'Certificate Object' 'Private Key Object; EC' 'Public Key Object; EC'; do
    grep -q "$kind" "$work/objects.out" || fail "pkcs11-tool lists no $kind: $(cat "$work/objects.out")"
  done
  # The support tool sees the registration and the token as those programs do.
  registered_tool "$build/tools/diag/scrivo-diag" check >"$work/diag.out" 2>/dev/null || true
  grep -q "^ok *signing tools' module: registered with p11-kit as 'scrivo' ($module)" \
    "$work/diag.out" || fail "scrivo-diag check: $(grep 'signing tools' "$work/diag.out")"
  grep -q "^ok *signing tools' token: present, it shows the store's 1 remote signing" \
    "$work/diag.out" || fail "scrivo-diag check: $(grep 'signing tools' "$work/diag.out")"
  shot 2-listed

  # pkcs11-tool signs a digest with CKM_ECDSA and a message with CKM_ECDSA_SHA256.
  printf 'a document for pkcs11-tool' >"$work/data"
  openssl dgst -sha256 -binary "$work/data" >"$work/data.sha256"
  mark_polls
  tool pkcs11-tool --module "$module" --sign --mechanism ECDSA --id "$id" \
    --signature-format openssl -i "$work/data.sha256" -o "$work/ecdsa.sig" >"$work/ecdsa.out" 2>&1 &
  consent $! ecdsa
  openssl pkeyutl -verify -pubin -inkey "$work/user.pub" -in "$work/data.sha256" \
    -sigfile "$work/ecdsa.sig" >/dev/null || fail "the ECDSA signature does not verify"
  mark_polls
  tool pkcs11-tool --module "$module" --sign --mechanism ECDSA-SHA256 --id "$id" \
    --signature-format openssl -i "$work/data" -o "$work/ecdsa-sha256.sig" \
    >"$work/ecdsa-sha256.out" 2>&1 &
  consent $! ecdsa-sha256
  openssl dgst -sha256 -verify "$work/user.pub" -signature "$work/ecdsa-sha256.sig" \
    "$work/data" >/dev/null || fail "the ECDSA-SHA256 signature does not verify"

  # OpenSSL through libp11's engine, the key named by a pkcs11: URI.
  cat >"$work/openssl.cnf" <<CNF
openssl_conf = conf
[conf]
engines = engines
[engines]
pkcs11 = pkcs11
[pkcs11]
engine_id = pkcs11
MODULE_PATH = $module
CNF
  mark_polls
  OPENSSL_CONF=$work/openssl.cnf tool openssl pkeyutl -engine pkcs11 -keyform engine \
    -inkey "pkcs11:token=scrivo%20remote%20signing;id=$uri_id;type=private" -sign \
    -in "$work/data.sha256" -out "$work/engine.sig" >"$work/engine.out" 2>&1 &
  consent $! engine
  openssl pkeyutl -verify -pubin -inkey "$work/user.pub" -in "$work/data.sha256" \
    -sigfile "$work/engine.sig" >/dev/null || fail "the engine's signature does not verify"
  shot 3-signed
  echo "PASS $mode"
  exit 0
fi

if [ "$mode" = wallet-rsa ]; then
  printf 'a document for pkcs11-tool' >"$work/data"
  mark_polls
  tool pkcs11-tool --module "$module" --sign --mechanism SHA256-RSA-PKCS --id "$id" \
    -i "$work/data" -o "$work/rsa.sig" >"$work/rsa.out" 2>&1 &
  consent $! rsa
  openssl dgst -sha256 -verify "$work/user.pub" -signature "$work/rsa.sig" "$work/data" \
    >/dev/null || fail "the RSA signature does not verify"
fi

# pdfsig: an NSS database that loads the module, with the test CA trusted.
nss=sql:$work/nss
mkdir -p "$work/nss"
certutil -N -d "$nss" --empty-password
tool modutil -dbdir "$nss" -add scrivo -libfile "$module" -force >"$work/modutil.out" 2>&1 ||
  fail "modutil: $(cat "$work/modutil.out")"
tool certutil -A -d "$nss" -n 'test signing root' -t 'CT,C,C' -i "$work/root.der"
tool certutil -A -d "$nss" -n 'test signing CA' -t ',,' -i "$work/subca.der"
tool pdfsig -nssdir "$nss" -list-nicks >"$work/nicks.out" 2>&1 || fail "pdfsig -list-nicks failed"
nick=$(grep '^scrivo remote signing:' "$work/nicks.out" | head -1) ||
  fail "pdfsig sees no certificate of the token: $(cat "$work/nicks.out")"
python3 "$root/tests/gui/p11/make_pdf.py" "$work/document.pdf"
mark_polls
tool pdfsig -nssdir "$nss" -add-signature -nick "$nick" -reason 'agreed' \
  "$work/document.pdf" "$work/signed.pdf" >"$work/pdfsig.out" 2>&1 &
signer=$!
if [ "$means" = wallet ]; then
  # The consent asked is for one document: the dialog says so once the app has scanned its code.
  w=$(new_dialog) || fail "pdfsig: no consent dialog showed"
  for _ in $(seq 200); do
    [ "$(service_calls /srvremotesign/wallet/poll)" -gt "$wallet_polls" ] && break
    sleep 0.1
  done
  service_control /control/wallet '{"step":"scan"}' >/dev/null || fail "the service refused the scan"
  /usr/bin/python3 "$root/tests/gui/p11/shows_text.py" "1 document to sign" 60 ||
    { shot pdfsig-dialog; fail "the wallet signing dialog does not show '1 document to sign'"; }
  shot 4-pdfsig-consent
  service_control /control/wallet '{"step":"confirm"}' >/dev/null ||
    fail "the service refused the confirmation"
  dialog_gone "$w" || fail "pdfsig: the consent dialog stayed"
  mark_polls
else
  logins=$(card_logins)
  new_dialog >/dev/null || fail "pdfsig: no PIN dialog showed"
  /usr/bin/python3 "$root/tests/gui/p11/shows_text.py" "Sign the following document through eID" 60 ||
    { shot pdfsig-dialog; fail "the eID signing dialog does not ask to sign one document"; }
  consent_step pdfsig
fi
# pdfsig signs twice: first to learn the signature's size, then the document; each signature is
# consented to.
consents=1
while kill -0 $signer 2>/dev/null; do
  w=$(scrivo_dialogs | head -1)
  if [ -n "$w" ]; then
    consents=$((consents + 1))
    consent_step "pdfsig-$consents"
  fi
  sleep 0.1
done
wait $signer || fail "pdfsig failed: $(cat "$work/pdfsig.out")"
echo "pdfsig asked for $consents consent(s)"
if [ "$means" = eid ]; then
  [ "$(card_logins)" -eq $((logins + consents)) ] ||
    fail "the card saw $(($(card_logins) - logins)) PIN login(s) for $consents consent(s)"
fi
shot 4-pdf-signed
tool pdfsig -nssdir "$nss" -no-ocsp "$work/signed.pdf" >"$work/verify.out" 2>&1 ||
  fail "pdfsig cannot read the signed PDF: $(cat "$work/verify.out")"
grep -q 'Signature Validation: Signature is Valid' "$work/verify.out" ||
  fail "the PDF signature is not valid: $(cat "$work/verify.out")"
# NSS's verdict on the test service's certificate profile (it validates for e-mail signing) is
# shown, not judged: the signature is what went through scrivo.
grep 'Certificate Validation' "$work/verify.out" || true
grep -q "$last" "$work/verify.out" || fail "not the user's signature: $(cat "$work/verify.out")"
echo "PASS $mode"
