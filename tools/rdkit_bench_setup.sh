# Sourced by the benchmarks beside RDKit from the project root: Debian's python3-rdkit (installed with apt
# when missing) and the build dependencies; one core for RDKit's process too.
if ! /usr/bin/python3 -c "import rdkit" 2>/dev/null; then
  apt-get update -qq && apt-get install -y -qq python3-rdkit
fi
bash tools/install_deps.sh
# numpy, which RDKit loads, would otherwise start OpenBLAS worker threads.
export OPENBLAS_NUM_THREADS=1
