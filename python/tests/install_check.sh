#!/usr/bin/env bash
# The install path a new user takes: a venv that sees Debian's packages, then pip without
# build isolation (offline), then an extraction from outside the source tree.
# Usage: install_check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2
rm -rf "$work"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-build-isolation --no-index --quiet "$source_dir/python"
cd "$work"
"$work/venv/bin/python" - "$source_dir/samples/001f07_a.bmp" <<'PY'
import sys

import kvextractor

assert kvextractor.__file__.startswith(sys.prefix), kvextractor.__file__
result = kvextractor.Extractor().extract(sys.argv[1])
assert result.accepted and len(result.template) > 0 and len(result.minutiae) > 0, result
print("installed:", kvextractor.__file__, result)
PY
