#!/usr/bin/env bash
# Turns resources/manifest.txt into the program's Windows resources:
#   scrivo_images.rc    PNG and SVG resources by number, one ICON resource per icon name
#   scrivo.rc           the program's: the toolkit's own resources (cursors, the manifest that asks
#                       for the current common controls and DPI awareness) and the images
#   <name>.ico          the icon's sizes, each stored as PNG (Windows Vista and later read those)
#   resource_index.inc  the manifest's entries for the resource table, which reads the bytes back
#                       from the module at run time
# Usage: resources.sh MANIFEST SOURCE_DIR OUT_DIR
set -euo pipefail
manifest=$1 src=$2 out=$3
mkdir -p "$out"

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }

declare -A icon_files=()
rc=$out/scrivo_images.rc.tmp index=$out/resource_index.inc.tmp
echo '// Generated from resources/manifest.txt; do not edit.' >"$rc"
echo '// Generated from resources/manifest.txt; do not edit.' >"$index"
while read -r type id file fallback; do
  case "$type" in '' | \#*) continue ;; esac
  [ -s "$src/$file" ] || { echo "resources.sh: $src/$file is missing or empty" >&2; exit 1; }
  case "$type" in
    PNG | SVG)
      echo "$id $type \"$src/$file\"" >>"$rc"
      name=$fallback
      [ "$name" = - ] && name=
      ;;
    ICON)
      icon_files[$fallback]+="$id:$src/$file "
      name=$fallback
      ;;
    *) echo "resources.sh: unknown type $type" >&2; exit 1 ;;
  esac
  echo "{\"$type\", $id, \"$name\"}," >>"$index"
done <"$manifest"

for name in "${!icon_files[@]}"; do
  read -r -a images <<<"${icon_files[$name]}"
  ico=$out/$name.ico
  {
    le16 0; le16 1; le16 ${#images[@]}
    offset=$((6 + 16 * ${#images[@]}))
    for image in "${images[@]}"; do
      edge=${image%%:*} size=$(stat -c %s "${image#*:}")
      printf "\\x$(printf %02x $((edge & 255)))\\x$(printf %02x $((edge & 255)))\\x00\\x00"
      le16 1; le16 32; le32 "$size"; le32 "$offset"
      offset=$((offset + size))
    done
    for image in "${images[@]}"; do cat "${image#*:}"; done
  } >"$ico.tmp"
  mv "$ico.tmp" "$ico"
  echo "$name ICON \"$ico\"" >>"$rc"
done
mv "$rc" "$out/scrivo_images.rc"
printf '%s\n' '// Generated; do not edit.' '#define wxUSE_DPI_AWARE_MANIFEST 2' \
  '#include "wx/msw/wx.rc"' '#include "scrivo_images.rc"' >"$out/scrivo.rc"
mv "$index" "$out/resource_index.inc"
