#!/usr/bin/env bash
# Installs the Debian packages the build, tests and tools need, when they are missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang pkg-config libgtest-dev libbenchmark-dev libmcrypt-dev
          libcli11-dev nlohmann-json3-dev libstb-dev libpng-dev valgrind libclang-rt-dev
          clang-format
          python3 python3-dev python3-venv python3-pip python3-setuptools python3-wheel
          python3-numpy python3-pybind11 pybind11-dev python3-pytest python3-distributed)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
