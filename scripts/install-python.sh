#!/usr/bin/env bash
# Installs the kvextractor Python package into a venv (default: ./venv) that sees Debian's
# numpy, Dask and pytest: the Debian packages first, then pip without build isolation, offline.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${1:-venv}
scripts/deps.sh
[[ -x "$venv/bin/python" ]] || /usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index --quiet ./python
"$venv/bin/python" -c "import kvextractor; print('kvextractor', kvextractor.__version__, 'in', '$venv')"
