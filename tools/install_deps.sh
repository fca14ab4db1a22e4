#!/usr/bin/env bash
# Installs the Debian packages the project builds with, skipping an apt run when all are present.
set -euo pipefail
packages=(cmake ninja-build g++ ccache libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libopenblas-dev liblapacke-dev qtbase5-dev qt5-qmake make)
# The builder's SVG icons (Qt5Svg and its icon engine).
packages+=(libqt5svg5-dev)
# The builder's OpenGL views (GLU) and their GUI tests: Xvfb with Mesa's software drivers and a fixed font.
packages+=(libglu1-mesa-dev xvfb xauth libgl1-mesa-dri fonts-dejavu-core)
# The help tests render a printed page with pdftoppm.
packages+=(poppler-utils)
# The clipboard tests list the X clipboard's formats with xclip.
packages+=(xclip)
# The sibling engines of the auto analysis run MOPAC (PM3) and psi4 (Hartree-Fock).
packages+=(mopac psi4)
# The protein download's https (Qt's network library loads libssl3 at run time); openssl makes the test
# server's certificates (tools/make_test_certificates.sh).
packages+=(libqt5network5 libssl3 openssl)
# lld links the sanitized test programs in half the time of the default linker.
packages+=(lld)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
