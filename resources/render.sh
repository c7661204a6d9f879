#!/usr/bin/env bash
# Renders the PNG images of this folder from their SVG sources (svg/). Run after editing an SVG and
# commit both; the build embeds the committed PNG files.
set -euo pipefail
cd "$(dirname "$0")"
render() { rsvg-convert -w "$3" -h "$4" -o "$2" "svg/$1"; }
for f in eID-reader Enter-eID card calendar active_cert checkmark onboarding first second third \
         link fullname national_number information check-circle Walleto; do
    size=$(sed -n 's/.*<svg[^>]* width="\([0-9]*\)" height="\([0-9]*\)".*/\1 \2/p' "svg/$f.svg")
    render "$f.svg" "$f.png" $size
done
for s in 16 32 48 256; do
    render sample.svg "sample-$s.png" "$s" "$s"
done
