#!/usr/bin/env bash
# Gathers the Shift-JIS texts of a folder for the benchmarks' inputs: every
# *.txt under it (any case, through symbolic links) that iconv converts from
# CP932 whole, linked into OUT under its path from the folder and a .txt
# extension, so that the inputs are cut from the texts in the folder's own
# order. Names each text it leaves out on standard error, and fails only
# when none is left.
#
#   bash bench/gather_texts.sh FOLDER OUT
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: gather_texts.sh FOLDER OUT" >&2
  exit 2
fi
if [ ! -d "$1" ]; then
  echo "no folder $1" >&2
  exit 1
fi
corpus=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"

kept=0
left=()
while IFS= read -r -d '' file; do
  relative=${file#"$corpus"/}
  # The wrapper takes any bytes, but the UTF-8 figures need the texts in
  # UTF-8, and a text that iconv refuses would stop that conversion midway.
  if iconv -f CP932 -t UTF-8 "$file" >/dev/null 2>&1; then
    mkdir -p "$out/$(dirname "$relative")"
    ln -s "$file" "$out/${relative%.*}.txt"
    kept=$((kept + 1))
  else
    left+=("$relative")
  fi
done < <(find -L "$corpus" -type f -iname '*.txt' -print0 | LC_ALL=C sort -z)

for relative in "${left[@]}"; do
  echo "left out, not CP932 that iconv converts: $relative" >&2
done
if [ "$kept" -eq 0 ]; then
  echo "no .txt file under $corpus that iconv converts from CP932" >&2
  exit 1
fi
echo "texts from $corpus: $kept, ${#left[@]} left out" >&2
