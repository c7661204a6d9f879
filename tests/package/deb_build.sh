#!/usr/bin/env bash
# Builds the .deb with scripts/package-deb and the throw-away signer, then checks what it holds:
#   deb_build.sh SIGNER_DIR OUT_DIR
# The programs, catalogs, images, icon, desktop and autostart entries, the user unit and the man
# pages in their places; scrivo's detached signature made by the signer over the shipped file; no
# test peer; pcscd recommended; the library dependencies filled in.
set -euo pipefail
signer=$1 out=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$out"
start=$(date +%s.%N)
deb=$(SCRIVO_SKIP_SETUP=1 "$root/scripts/package-deb" --cert "$signer/signer.crt" \
  --key "$signer/signer.key" --out "$out") || fail "package-deb failed"
took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
size=$(stat -c %s "$deb")
echo "measured: .deb build ${took}s, size $size bytes ($deb)"
printf 'deb_build_seconds %s\ndeb_size_bytes %s\n' "$took" "$size" >"$out/deb-build.measured"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' >"$out/deb-files.txt"
has() { grep -qx "$1" "$out/deb-files.txt" || fail "the package lacks $1"; }
for f in /usr/lib/scrivo/scrivo /usr/lib/scrivo/scrivo.p7s /usr/lib/scrivo/scrivoWatchdog \
         /usr/lib/scrivo/scrivoBroker /usr/bin/scrivo-client /usr/bin/scrivo-diag /usr/bin/scrivo \
         /usr/lib/systemd/user/scrivo-watchdog.service /etc/xdg/autostart/scrivo-watchdog.desktop \
         /usr/share/applications/scrivo.desktop /usr/share/icons/hicolor/48x48/apps/scrivo.png \
         /usr/share/icons/hicolor/256x256/apps/scrivo.png /usr/share/doc/scrivo/copyright \
         /usr/share/man/man1/scrivo-client.1.gz /usr/share/man/man1/scrivo-diag.1.gz \
         /usr/share/scrivo/Enter-eID.png /usr/share/scrivo/resources/Walleto.png \
         "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/pkcs11/scrivo-pkcs11.so" \
         /usr/share/p11-kit/modules/scrivo.module; do
  has "$f"
done
for lang in nl fr de; do has "/usr/share/locale/$lang/LC_MESSAGES/internat.mo"; done
# Every image the program names as a file is installed where the program looks for it.
while read -r type _ _ fallback; do
  [ "$type" = PNG ] && has "/usr/share/scrivo/$fallback"
done < <(grep '^[A-Z]' "$root/resources/manifest.txt")
# Nothing of the test world.
if grep -Ei 'sim|test|pkcs11_sim|vreader|fake' "$out/deb-files.txt"; then
  fail "test peers in the package (above)"
fi

fields=$(dpkg-deb -f "$deb" Depends Recommends)
echo "$fields"
case $fields in *libwx*) ;; *) fail "Depends lacks the toolkit's library: $fields" ;; esac
case $fields in *libcurl*) ;; *) fail "Depends lacks libcurl: $fields" ;; esac
grep -q '^Recommends: pcscd' <<<"$fields" || fail "pcscd is not recommended: $fields"

# The shipped scrivo (after stripping) is the file the signature covers, made by the signer.
x=$(mktemp -d)
trap 'rm -rf "$x"' EXIT
dpkg-deb -x "$deb" "$x"
openssl cms -verify -binary -inform DER -in "$x/usr/lib/scrivo/scrivo.p7s" \
  -content "$x/usr/lib/scrivo/scrivo" -noverify -certsout "$x/signers.pem" -out /dev/null \
  2>"$x/verify.err" || fail "scrivo.p7s does not verify: $(cat "$x/verify.err")"
[ "$(openssl x509 -in "$x/signers.pem" -noout -fingerprint -sha1)" = \
  "$(openssl x509 -in "$signer/signer.crt" -noout -fingerprint -sha1)" ] ||
  fail "scrivo.p7s was made by another certificate"
# The user unit is enabled for graphical sessions by the maintainer scripts.
dpkg-deb -e "$deb" "$x/control"
grep -q 'deb-systemd-helper --user .*enable.*scrivo-watchdog.service' "$x/control/postinst" ||
  fail "the postinst does not enable the user unit"
echo "PASS: the .deb holds what it should"
