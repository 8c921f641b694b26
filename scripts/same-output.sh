#!/usr/bin/env bash
# Checks that two kvextract builds give byte-identical output: every stage raster and record
# (`stages --raw`) and the native and ISO templates, in all four modes, for every image given
# (default: the bundled samples and two prints of each shared set, when present).
#
#   scripts/same-output.sh REFERENCE_KVEXTRACT CANDIDATE_KVEXTRACT [image ...]
#
# Exits 0 when every output matches, 1 on the first difference (and names it).
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 REFERENCE_KVEXTRACT CANDIDATE_KVEXTRACT [image ...]" >&2
  exit 2
fi
ref=$1 new=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
images=("$@")
if [[ ${#images[@]} -eq 0 ]]; then
  images=("$root"/samples/*.bmp)
  shared=${KVE_SHARED_DIR:-$root/../shared}/fingerprints
  for set in "$shared"/*/; do
    [[ -d $set ]] || continue
    mapfile -t some < <(find "$set" -maxdepth 1 -type f \( -name '*.bmp' -o -name '*.png' \
      -o -name '*.pgm' \) | sort | head -n 2)
    images+=("${some[@]}")
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
checked=0
for image in "${images[@]}"; do
  for mode in 1001 1002 1003 1004; do
    for tool in ref new; do
      bin=${!tool}
      out=$work/$tool
      rm -rf "$out" && mkdir -p "$out"
      "$bin" stages --raw -m "$mode" -o "$out/stages" "$image" >/dev/null 2>&1 || true
      rm -f "$out"/stages/*.png
      "$bin" extract -m "$mode" -o "$out/native.tpl" "$image" 2>&1 | grep -v "written" >"$out/extract.txt" || true
      "$bin" extract -m "$mode" --iso -o "$out/iso.tpl" "$image" >/dev/null 2>&1 || true
    done
    if ! diff -rq "$work/ref" "$work/new" >"$work/diff.txt"; then
      echo "DIFFERENT: $image mode $mode" >&2
      cat "$work/diff.txt" >&2
      exit 1
    fi
    checked=$((checked + 1))
  done
done
echo "identical: ${#images[@]} images x 4 modes ($checked runs)"
