#!/usr/bin/env bash
# Installs the Debian packages that building and testing Vexlo need.
# Quick when everything is there: apt-get runs only for missing packages.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libhidapi-dev libudev-dev
  libcli11-dev nlohmann-json3-dev libssl-dev
  libgtest-dev libgmock-dev
  srecord binutils python3 time
  # A real firmware build for the tests of `vexlo-cli stamp`: a Cortex-M
  # compiler with its C library, and an Intel HEX reader nobody here wrote
  gcc-arm-none-eabi libnewlib-arm-none-eabi python3-intelhex
  fonts-dejavu-core
  dpkg-dev file lintian desktop-file-utils appstream groff-base
  # Windows: the cross compiler, Wine to run the tests, GoogleTest's sources
  # to cross-build it, the zip, the installer (NSIS), and a virtual X display
  # for the tests of windows (docs/windows.md)
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest zip unzip
  nsis xvfb xauth
  # Wine's own fonts: the Marlett glyphs of the caption buttons in the
  # pictures of the window (docs/windows.md)
  fonts-wine
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    SUDO="sudo"
  else
    echo "Missing packages (${missing[*]}) and no root rights to install them." >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
# A first install downloads and sets up a few hundred packages: apt's own
# lines (-q, without progress bars) show that it is at work.
echo "Reading the package lists (apt-get update)"
$SUDO apt-get update -qq
echo "Downloading and setting up the packages (apt-get install)"
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
