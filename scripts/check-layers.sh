#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer it may not reach:
#   core                               includes only core
#   front, ridge, minutiae, template   core and their own folder
#   extract                            core, the stage folders and the public header
#   match                              core, template, extract and the public header
#   api                                everything
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {  # allowed FOLDER -> the folders (and "public" for KVExtractor.h) it may include
  case $1 in
    core) echo "core" ;;
    front | ridge | minutiae | template) echo "core $1" ;;
    extract) echo "core front ridge minutiae template extract public" ;;
    match) echo "core template extract match public" ;;
    api) echo "core front ridge minutiae template extract match api public" ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r -d '' file; do
  folder=${file#src/}
  folder=${folder%%/*}
  rules=$(allowed "$folder")
  if [[ -z $rules ]]; then
    echo "$file: folder src/$folder has no place in the layers" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    target=$(sed -E 's/^#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/' <<<"$line")
    if [[ $target == KVExtractor.h ]]; then
      layer=public
    elif [[ $target == */* ]]; then
      layer=${target%%/*}
    else
      continue  # a file beside it (e.g. ridge_blocks.inc)
    fi
    if [[ " $rules " != *" $layer "* ]]; then
      echo "$file: includes \"$target\", but src/$folder may include only: $rules" >&2
      status=1
    fi
  done < <(grep -E '^#[[:space:]]*include[[:space:]]+"' "$file" || true)
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print0)
exit $status
