#!/usr/bin/python3
"""Reference minimum of the periodic-box minimiser's eight-variable self-test function, by SciPy's L-BFGS-B.

Starts where the engine's self-test starts (x_i = 0.01 (i + 1), bounds -100..100) and writes the end point, its
energy and its gradient norm, one value per line after a key, for mechanics/engine/tests/data/.
Usage: scipy_lbfgsb_reference.py > mechanics/engine/tests/data/pbc_selftest_lbfgsb.txt
"""
import math
import sys

import numpy as np
import scipy
from scipy.optimize import minimize

CENTRE = [-1.0, 2.0, 3.0, 4.0, 5.0, 0.0, 0.0, 0.0]
N = 8


def energy(x):
    d = [x[i] - CENTRE[i] for i in range(N)]
    q = s = b = 0.0
    for i in range(N):
        for j in range(i, N):
            q += (10 * i + j + 11) * d[i] * d[j]
            s += 0.1 * (2.5 * i + 3.5 * j) * d[i] ** 2 * d[j] ** 2
            for k in range(j, N):
                if k > j:
                    s += 2.0 * (i + j + k) * math.sin(d[i]) * math.sin(d[j]) * math.sin(d[k])
                b += 0.01 * (4.5 * i + 5.5 * j + 6.5 * k) * d[i] ** 2 * d[j] ** 2 * d[k] ** 2
    return q + s + b


def gradient(x, h=1e-6):
    g = np.zeros(N)
    for i in range(N):
        xp = np.array(x, dtype=float)
        xm = np.array(x, dtype=float)
        xp[i] += h
        xm[i] -= h
        g[i] = (energy(xp) - energy(xm)) / (2 * h)
    return g


def main():
    x0 = np.array([0.01 * (i + 1) for i in range(N)])
    res = minimize(energy, x0, jac=gradient, method="L-BFGS-B", bounds=[(-100.0, 100.0)] * N,
                   options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 10000})
    out = sys.stdout
    out.write(f"# SciPy {scipy.__version__} L-BFGS-B from x_i = 0.01 (i + 1), bounds -100..100: "
              f"{res.message}\n")
    out.write("x " + " ".join(f"{v:.10f}" for v in res.x) + "\n")
    out.write(f"energy {res.fun:.12f}\n")
    out.write(f"gradient_norm {np.linalg.norm(gradient(res.x)):.3e}\n")


if __name__ == "__main__":
    main()
