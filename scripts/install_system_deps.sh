#!/usr/bin/env bash
# Installs the Debian packages quor needs to build and test, when missing.
set -euo pipefail

packages=(libgsl-dev libnetcdf-dev libgtest-dev libbenchmark-dev pkg-config g++ clang-format-14)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# the project's virtual environment needs venv with ensurepip (Debian's
# python3 has it in python3-venv)
python3 -c "import ensurepip, venv" >/dev/null 2>&1 || missing+=(python3-venv)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing Debian packages: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
