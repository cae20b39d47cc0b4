#!/usr/bin/env bash
# Sets the machine up (scripts/setup.sh: the project's virtual environment
# .venv, the system's interpreter untouched), then computes the coefficients
# of the bundled equilibrium (the precise quasi-axisymmetric stellarator of
# Landreman & Paul) at mid radius and a short radial profile of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/quor run --example --s 0.5
echo
.venv/bin/quor scan --example --s 0.2:0.8:4 --jobs 2
echo
echo "quor is installed in .venv: 'source .venv/bin/activate' to use it (quor --help, python -c 'import quor')."
