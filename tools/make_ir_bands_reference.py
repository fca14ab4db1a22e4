#!/usr/bin/python3
"""Reference IR spectra for the chart tests: Lorentzian bands summed with numpy.

Each band (frequency f in 1/cm, intensity I in km/mol) is a Lorentzian of full width at half height w whose
area is I times the scale s:  y(x) = s * sum_k I_k (w/2) / (pi ((x - f_k)^2 + (w/2)^2)).
Writes core/tests/data/ir_bands_reference.txt: one block per case ("case w s", "bands n" and n lines,
"points m" and m lines "x y").
"""
import numpy as np

# Water's fundamentals (NIST gas-phase values, 1/cm) with round intensities, a close pair that overlaps, and
# an imaginary mode stored as a negative frequency, which lies far outside the drawn range.
BANDS = [(1595.0, 70.0), (3657.0, 3.0), (3756.0, 45.0), (1700.0, 120.0), (1712.0, 60.0), (-150.0, 10.0)]
CASES = [(20.0, 1.0), (8.0, 0.5)]  # (FWHH 1/cm, scale): the default, and a narrower, halved one


def spectrum(x, bands, w, s):
    f = np.array([b[0] for b in bands])[None, :]
    i = np.array([b[1] for b in bands])[None, :]
    g = 0.5 * w
    return s * np.sum(i * g / (np.pi * ((x[:, None] - f) ** 2 + g * g)), axis=1)


def main():
    x = np.linspace(400.0, 4000.0, 361)
    with open("core/tests/data/ir_bands_reference.txt", "w") as out:
        for w, s in CASES:
            y = spectrum(x, BANDS, w, s)
            out.write("case %.17g %.17g\nbands %d\n" % (w, s, len(BANDS)))
            for f, i in BANDS:
                out.write("%.17g %.17g\n" % (f, i))
            out.write("points %d\n" % len(x))
            for a, b in zip(x, y):
                out.write("%.17g %.17g\n" % (a, b))


if __name__ == "__main__":
    main()
