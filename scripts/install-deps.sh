#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Works as root or through sudo; does nothing when everything is present.
# With --tools it adds what the long runs by hand use (docs/performance.md and
# docs/reliability.md): valgrind, apitrace, clang with its sanitizer runtime.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsdl2-dev libepoxy-dev libegl-dev libgl-dev libgles-dev
  glslang-dev glslang-tools libspirv-cross-c-shared-dev spirv-cross
  libmeshoptimizer-dev libstb-dev zlib1g-dev
  libfreetype-dev libfontconfig-dev fonts-liberation
  libgl1-mesa-dri libegl-mesa0 mesa-utils gdb
  xvfb xauth xdotool x11-utils imagemagick openbox weston libdecor-0-plugin-1-cairo
  librsvg2-bin
)
if [ "${1:-}" = "--tools" ]; then
  PACKAGES+=(valgrind apitrace clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
