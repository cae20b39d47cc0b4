#!/usr/bin/env bash
# Sets the machine up and runs the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 examples/quor_example.py "$@"
