#!/usr/bin/env bash
# Builds the installer twice with scripts/package-msi and the throw-away signer: the tree's version
# and the next one (for the upgrade test), then checks what it holds:
#   msi_build.sh SIGNER_DIR WIN32_BUILD OUT_DIR
# Every program, the client DLL, the catalogs and the images in the installation folder; the Run
# entry; programs, DLL and the .msi itself signed by the signer (Authenticode, verified by
# osslsigncode against the signer's CA).
set -euo pipefail
signer=$1 win32=$2 out=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
version=$(sed -n 's/^project(scrivo VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$root/CMakeLists.txt")
next=${version%.*}.$((${version##*.} + 1))
start=$(date +%s.%N)
msi=$(SCRIVO_SKIP_SETUP=1 "$root/scripts/package-msi" --cert "$signer/signer.crt" \
  --key "$signer/signer.key" --win32-build "$win32" --out "$out") || fail "package-msi failed"
took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
# The files as the first build signed them, for the wine test to compare with what it installs.
cp -a "$out/msi-stage" "$out/stage-$version"
SCRIVO_SKIP_SETUP=1 "$root/scripts/package-msi" --cert "$signer/signer.crt" \
  --key "$signer/signer.key" --win32-build "$win32" --out "$out" --version "$next" >/dev/null ||
  fail "package-msi --version $next failed"
size=$(stat -c %s "$msi")
echo "measured: .msi build ${took}s, size $size bytes ($msi)"
printf 'msi_build_seconds %s\nmsi_size_bytes %s\n' "$took" "$size" >"$out/msi-build.measured"
printf '%s\n%s\n' "$version" "$next" >"$out/versions"

# msiinfo writes the tables with Windows line ends.
table() { msiinfo export "$msi" "$1" | tr -d '\r'; }
[ "$(table Property | awk -F'\t' '$1=="ProductVersion"{print $2}')" = "$version" ] ||
  fail "the installer's version is not $version"
table File | awk -F'\t' 'NR > 3 {print $3}' | sed 's/.*|//' | sort >"$out/msi-files.txt"
for f in scrivo.exe scrivoWatchdog.exe scrivoBroker.exe scrivo-client.exe PenholdClient.dll \
         internat.mo Enter-eID.png Walleto.png; do
  grep -qx "$f" "$out/msi-files.txt" || fail "the installer lacks $f"
done
[ "$(find "$out/stage-$version" -type f ! -name scrivo.ico | wc -l)" = "$(wc -l <"$out/msi-files.txt")" ] ||
  fail "the installer's files and the staged files differ in number"
table Registry | grep -q 'CurrentVersion\\Run	scrivoWatchdog	"\[INSTALLDIR\]scrivoWatchdog.exe"' ||
  fail "no Run entry for the watchdog"
for f in "$out/stage-$version"/*.exe "$out/stage-$version"/*.dll "$msi"; do
  osslsigncode verify -CAfile "$signer/ca.crt" -in "$f" >"$out/verify.out" 2>&1 ||
    fail "$(basename "$f") is not signed by the signer: $(tail -5 "$out/verify.out")"
done
echo "PASS: the installers hold what they should"
