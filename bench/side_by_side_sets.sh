#!/usr/bin/env bash
# Two builds of the library side by side over every shared print set, pinned to one core:
#   bench/side_by_side_sets.sh OLD.so NEW.so [CORE [ROUNDS]]
# Mode 1004 on each set at its own resolution, then modes 1001-1003 on FVC2002 DB1 B. Needs
# build/bench/kve_side_by_side (or $SIDE_BY_SIDE) and ../shared/fingerprints.
set -euo pipefail
old=$1 new=$2 core=${3:-3} rounds=${4:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${SIDE_BY_SIDE:-$here/build/bench/kve_side_by_side}
prints=${PRINTS:-$here/../shared/fingerprints}
[[ -d $prints ]] || { echo "no print sets at $prints" >&2; exit 2; }

run() {  # LABEL MODE DPI FILES...
  local label=$1 mode=$2 dpi=$3; shift 3
  printf '%-22s mode %s  ' "$label" "$mode"
  taskset -c "$core" "$tool" "$old" "$new" "$mode" "$dpi" "$rounds" "$@" |
    awk '/^old:/{o=$3} /^new:/{n=$3} /ratio/{r=$8; s=$10} END{printf "old %6s ms  new %6s ms  new/old %s  speed-up %s x\n", o, n, r, s}'
}

for set in fvc2002_db1b:500 fvc2002_db2b:569 fvc2002_db3b:500 fvc2004_db1b:500 \
  fvc2004_db2b:500 nist_minex_sd29:500; do
  name=${set%%:*} dpi=${set##*:}
  [[ -d $prints/$name ]] && run "$name" 1004 "$dpi" "$prints/$name"/*.bmp
done
for mode in 1001 1002 1003; do
  run fvc2002_db1b "$mode" 500 "$prints/fvc2002_db1b"/*.bmp
done
