#!/bin/sh
# Measures main.fx's fixed disk and pcss.fx's contact-hardening filter against the
# ray-cast soft shadow of the matching disk light, at three times of the teapot's
# round and three radii, and writes docs/soft-shadow/ (side-by-side pictures) and
# the figures table that docs/soft-shadow-truth.md quotes.
# Use: scripts/soft_shadow_compare.sh [BUILD_DIR] (build/ by default).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$root/docs/soft-shadow
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
table=$out/figures.md
{
  echo "| time | radius | effect | lit mean / over 8 | penumbra mean / p95 / over 8 | umbra mean / over 8 | contact mean / p95 / over 8 |"
  echo "|---|---|---|---|---|---|---|"
} > "$table"
for time in 0.5 2.6 4.4; do
  for radius in 2 5 10; do
    for effect in main pcss; do
      "$build/tools/shadow_truth" -time:$time -radius:$radius -effect:$effect.fx -out:"$work" > "$work/figures.txt"
      cp "$work/side_by_side.png" "$out/t${time}-r${radius}-$effect.png"
      awk -v t="$time" -v r="$radius" -v e="$effect.fx" '
        $1 == "lit" { lit = sprintf("%.2f / %s", $3, $5) }
        $1 == "penumbra" { pen = sprintf("%.2f / %s / %s", $3, $4, $5) }
        $1 == "umbra" { umb = sprintf("%.2f / %s", $3, $5) }
        $1 == "contact" { con = sprintf("%.2f / %s / %s", $3, $4, $5) }
        END { printf "| %s | %s | %s | %s | %s | %s | %s |\n", t, r, e, lit, pen, umb, con }' "$work/figures.txt" >> "$table"
    done
  done
done
cat "$table"
