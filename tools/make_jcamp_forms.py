#!/usr/bin/env python3
"""Writes one infrared spectrum as JCAMP-DX files in the AFFN, SQZ, DIF and DIFDUP forms, and its numbers.

The spectrum is made up: a transmittance from Lorentzian bands at the frequencies of ethanol's strong IR bands,
4000 to 400 1/cm in steps of 4, kept as whole units of 1e-4 (so long flat stretches give duplicates). Each
form is written here from the numbers alone (our own encoder, after the rules of McDonald and Wilks, Appl.
Spectrosc. 42 (1988) 151, section 5). The reader must give the same numbers from every file.

    python3 tools/make_jcamp_forms.py core/tests/data/jcamp
"""
import math
import os
import sys

FIRST_X, LAST_X, STEP = 4000, 400, -4
BANDS = [  # centre (1/cm), half width, absorbance at the centre
    (3340, 120, 1.2), (2975, 12, 0.9), (2930, 14, 0.5), (2890, 10, 0.4), (1450, 15, 0.35), (1380, 10, 0.3),
    (1090, 12, 0.6), (1050, 14, 1.4), (880, 10, 0.5),
]
LINE_MAX = 80


def spectrum():
    n = (LAST_X - FIRST_X) // STEP + 1
    xs = [FIRST_X + i * STEP for i in range(n)]
    raw = []
    for x in xs:
        a = sum(h / (1 + ((x - c) / w) ** 2) for c, w, h in BANDS)
        t = 10 ** (-a)
        raw.append(int(round(t * 10000)))
    return xs, raw


SQZ_POS, SQZ_NEG = "@ABCDEFGHI", "@abcdefghi"
DIF_POS, DIF_NEG = "%JKLMNOPQR", "%jklmnopqr"
DUP = "STUVWXYZs"


def pseudo(value, pos, neg):
    text = str(abs(value))
    return (pos if value >= 0 else neg)[int(text[0])] + text[1:]


def dup(count):
    text = str(count)
    return DUP[int(text[0]) - 1] + text[1:]


def header(form, x_factor, y_factor, n):
    return [
        "##TITLE= Made-up ethanol-like transmittance (%s form)" % form,
        "##JCAMP-DX= 4.24 $$ tools/make_jcamp_forms.py",
        "##DATA TYPE= INFRARED SPECTRUM",
        "##XUNITS= 1/CM",
        "##YUNITS= TRANSMITTANCE",
        "##XFACTOR= %g" % x_factor,
        "##YFACTOR= %g" % y_factor,
        "##FIRSTX= %d" % FIRST_X,
        "##LASTX= %d" % LAST_X,
        "##DELTAX= %d" % STEP,
        "##NPOINTS= %d" % n,
        "##XYDATA= (X++(Y..Y))",
    ]


def affn(xs, raw):
    lines = header("AFFN", 1, 1, len(xs))
    for i in range(0, len(xs), 8):
        lines.append("%d " % xs[i] + " ".join("%.4f" % (r / 10000) for r in raw[i:i + 8]))
    return lines


def sqz(xs, raw):
    lines = header("SQZ", 1, 0.0001, len(xs))
    i = 0
    while i < len(xs):
        line = "%d" % xs[i]
        while i < len(xs) and len(line) + len(pseudo(raw[i], SQZ_POS, SQZ_NEG)) <= LINE_MAX:
            line += pseudo(raw[i], SQZ_POS, SQZ_NEG)
            i += 1
        lines.append(line)
    return lines


def dif(xs, raw, with_dup, x_factor):
    lines = header("DIFDUP" if with_dup else "DIF", x_factor, 0.0001, len(xs))
    i = 0
    while True:
        # A line: the abscissa, the ordinate of point i in SQZ, then differences; its last point starts the next.
        tokens = [pseudo(raw[i], SQZ_POS, SQZ_NEG)]
        j = i
        while j + 1 < len(xs):
            d = raw[j + 1] - raw[j]
            token = pseudo(d, DIF_POS, DIF_NEG)
            run = 1
            if with_dup:
                while j + 1 + run < len(xs) and raw[j + 1 + run] - raw[j + run] == d:
                    run += 1
            text = token + (dup(run) if run > 1 else "")
            if len("%g" % (xs[i] / x_factor)) + len("".join(tokens)) + len(text) > LINE_MAX:
                break
            tokens.append(text)
            j += run
        lines.append("%g" % (xs[i] / x_factor) + "".join(tokens))
        if j + 1 >= len(xs):
            # The last line repeats the last point as its Y-check.
            if j > i:
                lines.append("%g" % (xs[j] / x_factor) + pseudo(raw[j], SQZ_POS, SQZ_NEG))
            break
        i = j
    return lines


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "core/tests/data/jcamp"
    os.makedirs(out, exist_ok=True)
    xs, raw = spectrum()
    files = {
        "ir_affn.jdx": affn(xs, raw),
        "ir_sqz.jdx": sqz(xs, raw),
        "ir_dif.jdx": dif(xs, raw, False, 2),
        "ir_difdup.jdx": dif(xs, raw, True, 1),
    }
    for name, lines in files.items():
        with open(os.path.join(out, name), "w") as f:
            f.write("\n".join(lines + ["##END="]) + "\n")
    with open(os.path.join(out, "ir_reference.txt"), "w") as f:
        f.write("# frequency (1/cm) and transmittance of every point, as tools/make_jcamp_forms.py made them\n")
        for x, r in zip(xs, raw):
            f.write("%d %s\n" % (x, repr(r * 0.0001)))


if __name__ == "__main__":
    main()
