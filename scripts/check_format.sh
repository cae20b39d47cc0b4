#!/usr/bin/env bash
# Checks that every C++ source of the repository is formatted as the
# project's .clang-format says, with Debian's clang-format 14 (other releases
# format some constructs differently). Prints the files that differ, and how
# to fix them, and fails; prints nothing and succeeds when all agree.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=$(command -v clang-format-14 || true)
if [ -z "$formatter" ]; then
  echo "format check: clang-format-14 not found (scripts/install_system_deps.sh installs it)" >&2
  exit 1
fi

# The sources git knows of; outside a git checkout, every C++ file of the
# source folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find src python tests benchmarks examples -name '*.cpp' -o -name '*.h' \
    2>/dev/null | sort)
fi

unformatted=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  "$formatter" --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done

if [ ${#unformatted[@]} -gt 0 ]; then
  echo "format check failed: ${#unformatted[@]} C++ file(s) differ from clang-format-14 with .clang-format:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "fix with: clang-format-14 -i ${unformatted[*]}" >&2
  exit 1
fi
