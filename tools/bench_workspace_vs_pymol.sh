#!/usr/bin/env bash
# Speed of the builder's workspace on a protein beside PyMOL (not a CI test): frames per second turning the
# 9,777-atom 6c83 (rdkit-data's 6c83.pdb with hydrogens from Open Babel's obabel -h) by 15 degrees about x and
# y per frame, in each model style at full and drag quality, mono and both stereo modes, and the click-pick
# latency; then PyMOL 2.5 (Debian's pymol) running the turn-and-refresh loop of its GL benchmark wizard for
# lines, sticks and spheres, in the same Xvfb server and run. Installs pymol, openbabel and rdkit-data with
# apt when missing; builds a Release tree in build-bench. ZQ_BENCH_IMAGES=folder saves each style's last frame.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for p in pymol openbabel rdkit-data; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
bash tools/install_deps.sh

build=${ZQ_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON > /dev/null
cmake --build "$build" --target workspace_bench > /dev/null

work=$(mktemp -d /tmp/zq_bench_workspace_XXXXXX)
trap 'rm -rf "$work"' EXIT
obabel /usr/share/RDKit/Contrib/CalcLigRMSD/data/6c83.pdb -O "$work/6c83_h.pdb" -h 2> /dev/null
mkdir -p "$work/home/install/Databases/Model"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" ZQ_INSTALL_PATH="$work/home/install"
export ZQ_BENCH_PDB="$work/6c83_h.pdb" QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
# PyMOL runs on Debian's python3, whatever python3 comes first on the PATH.
export PATH="/usr/bin:$PATH"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  echo "== this project: CGLWorkspace (style 1 wire, 2 ball and wire, 4 tube, 8 ball and spoke, 16 space filling;"
  echo "   drag 1 = the lighter model drawn while dragging; stereo 1 anaglyph, 2 column-interleaved)"
  "$0/bin/workspace_bench" --benchmark_counters_tabular=true
  echo "== PyMOL $(dpkg-query -W -f="\${Version}" pymol): turn x 15, turn y 15, refresh"
  pymol -q -W 800 -H 600 tools/pymol_turn_refresh.py 2>&1 | grep "^PYMOL"
' "$build"
