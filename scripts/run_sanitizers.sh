#!/usr/bin/env bash
# Builds the core, the C++ tests and the _quor module with AddressSanitizer
# and UndefinedBehaviorSanitizer (float-cast-overflow included) and runs the
# C++ tests, the Python tests and the fuzz suite against them.
#
#   bash scripts/run_sanitizers.sh            # everything
#   bash scripts/run_sanitizers.sh ctest      # or any of: ctest pytest fuzz
#
# Builds go to build/asan (C++ tests) and build/asan-python (the module,
# installed into build/asan-python/site, which shadows the regular module
# through PYTHONPATH); the regular build and installation are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(ctest pytest fuzz)
want() { [[ " ${steps[*]} " == *" $1 "* ]]; }

flags="-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -O1 -g"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

# Reports: every UBSan finding ends the process; leaks are not sought in the
# Python interpreter (it keeps its own objects until exit). A refused huge
# allocation returns null so the library reports exhausted memory itself.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=3072:abort_on_error=0"

bash scripts/install_system_deps.sh

# Every step runs; the script fails at the end if any step failed.
failed=()
start=$SECONDS
if want ctest; then
  cmake -S . -B build/asan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DQUOR_BUILD_PYTHON=OFF \
    -DQUOR_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined,float-cast-overflow" >/dev/null
  cmake --build build/asan -j2
  ASAN_OPTIONS="${ASAN_OPTIONS/detect_leaks=0/detect_leaks=1}" \
    ctest --test-dir build/asan --output-on-failure -j2 || failed+=(ctest)
  echo "sanitizers: ctest done after $((SECONDS - start)) s"
fi

if want pytest || want fuzz; then
  python3 -m pip install -q -r requirements-dev.txt
  site=build/asan-python/site
  python3 -m pip install -q --no-build-isolation --no-deps --upgrade --target "$site" \
    -Cbuild-dir=build/asan-python/build -Ccmake.build-type=Debug \
    -Ccmake.define.CMAKE_CXX_FLAGS="$flags" -Ccmake.define.CMAKE_C_FLAGS="$flags" \
    -Ccmake.define.CMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined,float-cast-overflow" \
    -Ccmake.define.CMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined,float-cast-overflow" .
  # Python itself is not instrumented: the sanitizer runtime must be loaded
  # first, and libstdc++ with it, or the first C++ exception thrown inside
  # the module fails in the runtime's interceptor.
  preload="$(realpath "$(gcc -print-file-name=libasan.so)"):$(realpath "$(g++ -print-file-name=libstdc++.so)")"
  export PYTHONPATH="$PWD/$site${PYTHONPATH:+:$PYTHONPATH}"
  check=$(LD_PRELOAD="$preload" python3 -c "import _quor, os; print(os.path.dirname(_quor.__file__))")
  [ "$check" = "$PWD/$site" ] || { echo "the sanitized module is not the one imported: $check" >&2; exit 1; }
  if want pytest; then
    LD_PRELOAD="$preload" python3 -m pytest -q -p no:cacheprovider tests/python || failed+=(pytest)
    echo "sanitizers: pytest done after $((SECONDS - start)) s"
  fi
  if want fuzz; then
    LD_PRELOAD="$preload" python3 -m pytest -q -p no:cacheprovider tests/fuzz || failed+=(fuzz)
    echo "sanitizers: fuzz suite done after $((SECONDS - start)) s"
  fi
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "sanitizers: failed steps: ${failed[*]}" >&2
  exit 1
fi
echo "sanitizers: clean after $((SECONDS - start)) s"
