#!/usr/bin/env bash
# Prepares a fresh machine: Debian packages, pinned Python packages, and the
# _quor extension module built and installed from this checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_system_deps.sh
python3 -m pip install -q -r requirements-dev.txt
python3 -m pip install -q --no-build-isolation .
