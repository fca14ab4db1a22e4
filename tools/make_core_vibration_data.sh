#!/bin/sh
# Makes the core library's stored analysis of acetaldehyde (core/tests/data/results/acetaldehyde_analysis): the
# archive and property archive the six analysis steps leave, run by this project's programs (ZQStrt, ZQMech,
# ZQSemi, ZQAbin, ZQProp, ZQPrune with MOPAC and psi4) from the reference set's start geometry, each step given
# the latest archive as the builder gives it. Usage: tools/make_core_vibration_data.sh <build>/bin
set -eu
bin=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/core/tests/data/results/acetaldehyde_analysis
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/outside/sibling/tests/data/acetaldehyde.in" "$work/input"
: > "$work/_quorvel"
mkdir "$work/Graphics"
step() {
  program=$1
  shift
  { echo "$*"; tail -n +2 "$work/input"; } > "$work/input.cur"
  (cd "$work" && "$bin/$program" "*PATH*$work\\?NAME?Model:Interactive Job" -u -i input.cur -o output)
  [ ! -f "$work/archive" ] || cp "$work/archive" "$work/fort.11"
}
step ZQStrt SOPT HF 3-21G
step ZQMech OPT MMFF94 EXTEND NO_PROPARC NO_NEG_HESS POSTSOLVENT=NONE FREQ AVOID_SYMTS
step ZQSemi OPT PM3 DFUNCTION CONVERGE
step ZQAbin SOPT HF 3-21G
step ZQProp SOPT HF 3-21G
step ZQPrune SOPT HF 3-21G
mkdir -p "$out"
cp "$work/archive" "$work/proparc" "$out/"
