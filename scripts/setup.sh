#!/usr/bin/env bash
# Prepares a fresh machine: Debian packages, pinned Python packages, and the
# _quor extension module built and installed from this checkout. With
# --benchmarks also the peers the benchmarks compare against.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_system_deps.sh
python3 -m pip install -q -r requirements-dev.txt
if [[ "${1:-}" == "--benchmarks" ]]; then
  python3 -m pip install -q -r benchmarks/requirements.txt
fi
python3 -m pip install -q --no-build-isolation .
