#!/usr/bin/env bash
# Sets the machine up, then computes the coefficients of the bundled
# equilibrium (the precise quasi-axisymmetric stellarator of Landreman & Paul)
# at mid radius and a short radial profile of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 -m quor run --example --s 0.5
echo
python3 -m quor scan --example --s 0.2:0.8:4 --jobs 2
