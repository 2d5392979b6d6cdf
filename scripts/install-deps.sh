#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the demo and the
# benchmarks need. Non-interactive and idempotent.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries
  libssl-dev openssl libcurl4-openssl-dev ca-certificates nlohmann-json3-dev
  liburiparser-dev libzip-dev libx11-dev libxres-dev nettle-dev
  # the status window's toolkit (loaded at run time) and its headers
  tcl8.6 tk8.6 tcl8.6-dev tk8.6-dev fonts-dejavu-core
  # tests: GoogleTest, a display, window automation, screenshots, archives
  libgtest-dev libgmock-dev googletest xvfb xdotool x11-utils imagemagick
  zip unzip 7zip p7zip-full python3
  # crash-safety test: kills at chosen system calls
  strace
  # power-loss test: an XFS image shut down without flushing
  xfsprogs
  # exFAT and FAT folders through FUSE (the hash cache's file-system test;
  # backup copies where links are refused)
  exfat-fuse exfatprogs fusefat dosfstools
  # fuzzing: libFuzzer with the sanitizers (clang 14 lacks std::source_location
  # with GCC 12's library)
  clang-16 libclang-rt-16-dev
  # benchmarks
  libbenchmark-dev curl hyperfine time nginx-light
  # the Windows build: cross toolchain, mingw-w64 zlib, wine to run the
  # tests, and the tools the dependencies' own builds use
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  mingw-w64-tools wine wine64 xz-utils make perl m4
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
