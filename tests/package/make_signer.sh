#!/usr/bin/env bash
# A throw-away code-signing certificate under a CA of its own, as a release's maker would have:
#   make_signer.sh DIR
# DIR/signer.crt and DIR/signer.key sign; DIR/ca.crt (and ca.der) is the CA a Windows machine
# trusts. Made anew each run: no key is kept anywhere.
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >signer.ext
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=scrivo package test CA" \
  -keyout ca.key -out ca.crt 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/O=scrivo test/CN=scrivo package test signer" \
  -keyout signer.key -out signer.csr 2>/dev/null
openssl x509 -req -in signer.csr -CA ca.crt -CAkey ca.key -set_serial 1 -days 30 \
  -extfile signer.ext -out signer.crt 2>/dev/null
openssl x509 -in ca.crt -outform DER -out ca.der
rm -f ca.key signer.csr signer.ext
echo "signer $(openssl x509 -in signer.crt -noout -fingerprint -sha1 | sed 's/.*=//')"
