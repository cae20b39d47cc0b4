#!/usr/bin/env bash
# Sets the machine up (scripts/setup.sh: the project's virtual environment
# .venv, the system's interpreter untouched) and runs every test: the format
# check of the C++ sources, the C++ suite through CTest, the C++ suite again
# built with AddressSanitizer and UndefinedBehaviorSanitizer (the ctest step
# of run_sanitizers.sh), then the Python suite against the _quor module
# installed in .venv. pytest prints the reason of every skipped test (-rs);
# the slow tests behind the README's table of equilibria run with
# QUOR_RUN_SLOW=1, the comparison with booz_xform after
# `bash scripts/setup.sh --benchmarks`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check_format.sh
export PATH="$PWD/.venv/bin:$PATH"  # the environment's python, cmake, ninja, pytest

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S . -B build/ctest "${generator[@]}" -DQUOR_BUILD_PYTHON=OFF -DQUOR_BUILD_TESTS=ON
cmake --build build/ctest -j2
ctest --test-dir build/ctest --output-on-failure -j2
bash scripts/run_sanitizers.sh ctest

python -m pytest -q -rs tests/python tests/fuzz
