#!/usr/bin/env bash
# Accuracy of the matcher on the FVC sets in ../shared/fingerprints: templates of every set at the
# default size and at 1024 bytes (`kvextract batch`), every pair compared (`kvextract evaluate`),
# one table row per set and size. Plots and JSON stay in the output folder.
#
#   scripts/evaluate-fvc.sh [KVEXTRACT] [OUTDIR]     (defaults: build/tools/kvextract, build/fvc)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kvextract=${1:-$root/build/tools/kvextract}
out=${2:-$root/build/fvc}
shared=${KVE_SHARED_DIR:-$root/../shared}/fingerprints
jobs=${JOBS:-8}
if [[ ! -d $shared ]]; then
  echo "no $shared: nothing to evaluate" >&2
  exit 0
fi
mkdir -p "$out"
echo "| set | size | EER | FNMR at FMR 1 % | at 0.1 % | at 0 | default threshold: FMR | FNMR |"
echo "|---|---|---|---|---|---|---|---|"
for set in "$shared"/fvc*b/; do
  name=$(basename "$set")
  for size in 384 1024; do
    dir=$out/$name-$size
    "$kvextract" batch "$set" -o "$dir" --size "$size" --jobs "$jobs" >/dev/null
    "$kvextract" evaluate "$dir" --jobs "$jobs" --plot "$dir.png" >"$dir.txt"
    "$kvextract" evaluate "$dir" --jobs "$jobs" --json >"$dir.json"
    awk -v set="$name" -v size="$size" '
      /^EER/ { eer = $2 }
      /^FNMR at FMR 1 %/ { f1 = $6 }
      /^FNMR at FMR 0.1 %/ { f01 = $6 }
      /^FNMR at FMR 0 / { f0 = $5 }
      /\(the decision threshold\)/ { dm = $6; dn = $9 }
      END {
        printf "| %s | %s | %s %% | %s %% | %s %% | %s %% | %s %% | %s %% |\n", set, size, eer, f1,
          f01, f0, dm, dn
      }
    ' "$dir.txt"
  done
done
