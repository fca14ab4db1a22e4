#!/usr/bin/env python3
"""A long "Output" text for the output window's tests and benchmark: water's kept engine texts
(model/shell/tests/data/output/water: the engines' output, archive and property archive) repeated as
numbered jobs until the text reaches the asked size, cut at a line's end.

    python3 tools/make_big_output.py MEGABYTES OUTFILE"""
import pathlib
import sys

def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    size = int(float(sys.argv[1]) * 1024 * 1024)
    water = pathlib.Path(__file__).resolve().parent.parent / "model/shell/tests/data/output/water"
    parts = [(water / n).read_bytes() for n in ("output", "output2", "archive", "proparc") if (water / n).exists()]
    if not parts:
        sys.exit("no water texts in %s (tools/make_water_output.sh makes them)" % water)
    out = bytearray()
    job = 0
    while len(out) < size:
        job += 1
        for p in parts:
            out += b"\n ======== JOB %06d ========\n" % job
            out += p
    del out[size:]
    cut = out.rfind(b"\n")  # ends at a whole line
    if cut > 0:
        del out[cut + 1:]
    pathlib.Path(sys.argv[2]).write_bytes(bytes(out))

main()
