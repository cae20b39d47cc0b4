#!/usr/bin/env bash
# Prepares a fresh machine: Debian packages, then the project's virtual
# environment .venv (created when absent) with the pinned Python packages
# and the _quor extension module built and installed from this checkout.
# The system's Python interpreter is left alone: nothing is installed into
# it. Afterwards `source .venv/bin/activate` (or .venv/bin/quor,
# .venv/bin/python) uses what was installed.
#
#   bash scripts/setup.sh                 # packages and quor
#   bash scripts/setup.sh --benchmarks    # also the peers the benchmarks compare against
#   bash scripts/setup.sh --no-quor       # the pinned packages only (no build of quor)
set -euo pipefail
cd "$(dirname "$0")/.."
benchmarks=0
quor=1
for arg in "$@"; do
  case "$arg" in
    --benchmarks) benchmarks=1 ;;
    --no-quor) quor=0 ;;
    *) echo "setup: unknown option $arg (use --benchmarks, --no-quor)" >&2; exit 2 ;;
  esac
done
bash scripts/install_system_deps.sh

venv=.venv
if [ ! -x "$venv/bin/python" ]; then
  echo "Creating the project's virtual environment in $venv (with $(command -v python3))"
  python3 -m venv "$venv"
fi
python="$venv/bin/python"
"$python" -m pip install -q -r requirements-dev.txt
if [ "$benchmarks" = 1 ]; then
  "$python" -m pip install -q -r benchmarks/requirements.txt
fi
if [ "$quor" = 1 ]; then
  # the build's cmake and ninja are the pinned ones of the environment
  PATH="$PWD/$venv/bin:$PATH" "$python" -m pip install -q --no-build-isolation .
fi
