#!/usr/bin/env bash
# Sets the machine up and runs every test: the format check of the C++
# sources, the C++ suite through CTest, the C++ suite again built with
# AddressSanitizer and UndefinedBehaviorSanitizer (the ctest step of
# run_sanitizers.sh), then the Python suite against the installed _quor
# module.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check_format.sh

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S . -B build/ctest "${generator[@]}" -DQUOR_BUILD_PYTHON=OFF -DQUOR_BUILD_TESTS=ON
cmake --build build/ctest -j2
ctest --test-dir build/ctest --output-on-failure -j2
bash scripts/run_sanitizers.sh ctest

python3 -m pytest -q tests/python tests/fuzz
