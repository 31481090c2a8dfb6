#!/usr/bin/env bash
# Installs what the build needs from Debian's packages. As root it runs
# apt-get; otherwise it prints the one command to run. Downloads nothing else.
set -euo pipefail
packages=(cmake ninja-build g++ g++-multilib clang lld llvm googletest libgtest-dev
          libunicorn-dev libcli11-dev libyaml-cpp-dev nlohmann-json3-dev libclang-rt-14-dev
          qemu-system-x86 gdb g++-mingw-w64-i686 uefitool-cli help2man gcovr)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: missing Debian packages; run:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
