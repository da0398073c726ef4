#!/usr/bin/env bash
# version_field.sh VELMORA: the program's version text lives in its own
# fixed-width field (the .velmora_version section), which scripts/package
# rewrites to package the same programs as another version. A copy of the
# program with the field rewritten must print that version: no code may hold
# a copy of the text of its own (a constant folded from the header).
set -euo pipefail
program=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The section table is read into a file first: `readelf | grep -q` under
# pipefail fails whenever grep's early exit ends readelf with SIGPIPE.
readelf -S -W "$program" >"$tmp/sections"
grep -q ' \.velmora_version ' "$tmp/sections" || { echo "$program has no .velmora_version section"; exit 1; }
size=$(sed -n 's/.* \.velmora_version  *[A-Z]*  *[0-9a-f]*  *[0-9a-f]*  *\([0-9a-f]*\) .*/\1/p' "$tmp/sections")
[ -n "$size" ] && [ $((16#$size)) = 32 ] || { echo ".velmora_version is $size bytes, not 32"; exit 1; }
printf '%s' '97.65.4321' >"$tmp/field"
truncate -s 32 "$tmp/field"
cp "$program" "$tmp/velmora"
objcopy --update-section .velmora_version="$tmp/field" "$tmp/velmora"
said=$("$tmp/velmora" --version)
[ "$said" = "velmora 97.65.4321" ] || { echo "the re-stamped program says '$said'"; exit 1; }
said=$(HOME=$tmp "$tmp/velmora" --json self-update --check 2>/dev/null || true)
case $said in
  *'"current": "97.65.4321"'*) ;;
  *) echo "the re-stamped self-update says '$said'"; exit 1 ;;
esac
