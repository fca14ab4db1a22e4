#!/usr/bin/python3
"""Writes the reference steps of the alignment line search: a transcription of netlib MINPACK-1's cvsrch and
cstep (Moré and Thuente's line search) run on the six test functions of Moré and Thuente (ACM TOMS 20, 1994,
section 5) from the starting steps 1e-3, 1e-1, 1e1 and 1e3.

The constants are the alignment's: ftol 1e-10, gtol 0.9, xtol 1e-17, step bounds 1e-20 and 1e20, at most 16
evaluations, the factors 0.66 and 0.9 as single-precision values. A case is written only when none of the
alignment's own changes to the method would act in it (the fallback to the lowest step met, the continued
search after a too short step, the modified function once bracketed), so the published method's result is
the expected one. One line per case: function start stp nfev info.

Run from the repository root: python3 tools/make_line_search_reference.py
"""
import math
import struct

OUT = "mechanics/alignment/tests/data/minpack_line_search.txt"
FTOL, GTOL, XTOL, STPMIN, STPMAX, MAXFEV = 1e-10, 0.9, 1e-17, 1e-20, 1e20, 16


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


P66, P9 = single(0.66), single(0.9)


def gamma_of(b):
    return math.sqrt(1.0 + b * b) - b


def function(k, a):
    if k == 1:
        b = 2.0
        return -a / (a * a + b), (a * a - b) / (a * a + b) ** 2
    if k == 2:
        b = 0.004
        return (a + b) ** 5 - 2.0 * (a + b) ** 4, 5.0 * (a + b) ** 4 - 8.0 * (a + b) ** 3
    if k == 3:
        b, l = 0.01, 39.0
        if a <= 1.0 - b:
            f0, d0 = 1.0 - a, -1.0
        elif a >= 1.0 + b:
            f0, d0 = a - 1.0, 1.0
        else:
            f0, d0 = (a - 1.0) ** 2 / (2.0 * b) + b / 2.0, (a - 1.0) / b
        return (f0 + 2.0 * (1.0 - b) / (l * math.pi) * math.sin(l * math.pi * a / 2.0),
                d0 + (1.0 - b) * math.cos(l * math.pi * a / 2.0))
    b1, b2 = {4: (0.001, 0.001), 5: (0.01, 0.001), 6: (0.001, 0.01)}[k]
    g1, g2 = gamma_of(b1), gamma_of(b2)
    r1, r2 = math.sqrt((1.0 - a) ** 2 + b2 * b2), math.sqrt(a * a + b1 * b1)
    return g1 * r1 + g2 * r2, g1 * (a - 1.0) / r1 + g2 * a / r2


def cstep(stx, fx, dx, sty, fy, dy, stp, fp, dp, brackt, stpmin, stpmax):
    info = 0
    if ((brackt and (stp <= min(stx, sty) or stp >= max(stx, sty))) or dx * (stp - stx) >= 0.0
            or stpmax < stpmin):
        return stx, fx, dx, sty, fy, dy, stp, brackt, info
    sgnd = dp * (dx / abs(dx))
    if fp > fx:
        info, bound = 1, True
        theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp
        s = max(abs(theta), abs(dx), abs(dp))
        gamma = s * math.sqrt((theta / s) ** 2 - (dx / s) * (dp / s))
        if stp < stx:
            gamma = -gamma
        p = (gamma - dx) + theta
        q = ((gamma - dx) + gamma) + dp
        stpc = stx + (p / q) * (stp - stx)
        stpq = stx + ((dx / ((fx - fp) / (stp - stx) + dx)) / 2.0) * (stp - stx)
        stpf = stpc if abs(stpc - stx) < abs(stpq - stx) else stpc + (stpq - stpc) / 2.0
        brackt = True
    elif sgnd < 0.0:
        info, bound = 2, False
        theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp
        s = max(abs(theta), abs(dx), abs(dp))
        gamma = s * math.sqrt((theta / s) ** 2 - (dx / s) * (dp / s))
        if stp > stx:
            gamma = -gamma
        p = (gamma - dp) + theta
        q = ((gamma - dp) + gamma) + dx
        stpc = stp + (p / q) * (stx - stp)
        stpq = stp + (dp / (dp - dx)) * (stx - stp)
        stpf = stpc if abs(stpc - stp) > abs(stpq - stp) else stpq
        brackt = True
    elif abs(dp) < abs(dx):
        info, bound = 3, True
        theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp
        s = max(abs(theta), abs(dx), abs(dp))
        gamma = s * math.sqrt(max(0.0, (theta / s) ** 2 - (dx / s) * (dp / s)))
        if stp > stx:
            gamma = -gamma
        p = (gamma - dp) + theta
        q = (gamma + (dx - dp)) + gamma
        r = p / q
        if r < 0.0 and gamma != 0.0:
            stpc = stp + r * (stx - stp)
        elif stp > stx:
            stpc = stpmax
        else:
            stpc = stpmin
        stpq = stp + (dp / (dp - dx)) * (stx - stp)
        if brackt:
            stpf = stpc if abs(stp - stpc) < abs(stp - stpq) else stpq
        else:
            stpf = stpc if abs(stp - stpc) > abs(stp - stpq) else stpq
    else:
        info, bound = 4, False
        if brackt:
            theta = 3.0 * (fp - fy) / (sty - stp) + dy + dp
            s = max(abs(theta), abs(dy), abs(dp))
            gamma = s * math.sqrt((theta / s) ** 2 - (dy / s) * (dp / s))
            if stp > sty:
                gamma = -gamma
            p = (gamma - dp) + theta
            q = ((gamma - dp) + gamma) + dy
            stpf = stp + (p / q) * (sty - stp)
        elif stp > stx:
            stpf = stpmax
        else:
            stpf = stpmin
    if fp > fx:
        sty, fy, dy = stp, fp, dp
    else:
        if sgnd < 0.0:
            sty, fy, dy = stx, fx, dx
        stx, fx, dx = stp, fp, dp
    stpf = max(stpmin, min(stpmax, stpf))
    stp = stpf
    if brackt and bound:
        if sty > stx:
            stp = min(stx + P66 * (sty - stx), stp)
        else:
            stp = max(stx + P66 * (sty - stx), stp)
    return stx, fx, dx, sty, fy, dy, stp, brackt, info


def cvsrch(k, stp):
    """The published search on one function; returns (stp, nfev, info, changed)."""
    finit, dginit = function(k, 0.0)
    infoc, brackt, stage1, nfev, changed = 1, False, True, 0, False
    dgtest = FTOL * dginit
    width = STPMAX - STPMIN
    width1 = width / 0.5
    stx, fx, dgx = 0.0, finit, dginit
    sty, fy, dgy = 0.0, finit, dginit
    best_stp, best_f = 0.0, finit
    while True:
        if brackt:
            stmin, stmax = min(stx, sty), max(stx, sty)
        else:
            stmin, stmax = stx, stp + 4.0 * (stp - stx)
        stp = min(max(stp, STPMIN), STPMAX)
        if ((brackt and (stp <= stmin or stp >= stmax)) or nfev >= MAXFEV - 1 or infoc == 0
                or (brackt and stmax - stmin <= XTOL * stmax)):
            if stx != best_stp:
                changed = True
            stp = stx
        f, dg = function(k, stp)
        nfev += 1
        if f < best_f:
            best_f, best_stp = f, stp
        ftest1 = finit + stp * dgtest
        info = 0
        if (brackt and (stp <= stmin or stp >= stmax)) or infoc == 0:
            info = 6
        if stp == STPMAX and f <= ftest1 and dg <= dgtest:
            info = 5
        if stp == STPMIN and (f > ftest1 or dg >= dgtest):
            info = 4
        if nfev >= MAXFEV:
            info = 3
        if brackt and stmax - stmin <= XTOL * stmax:
            info = 2
        if f <= ftest1 and abs(dg) <= GTOL * (-dginit):
            info = 1
            if dg < 0.0 and nfev < MAXFEV // 2 and not brackt and f <= finit + P9 * dginit:
                changed = True
        if info != 0:
            return stp, nfev, info, changed
        if stage1 and f <= ftest1 and dg >= min(FTOL, GTOL) * dginit:
            stage1 = False
        if stage1 and f <= fx and f > ftest1:
            if brackt:
                changed = True
            fm, fxm, fym = f - stp * dgtest, fx - stx * dgtest, fy - sty * dgtest
            dgm, dgxm, dgym = dg - dgtest, dgx - dgtest, dgy - dgtest
            stx, fxm, dgxm, sty, fym, dgym, stp, brackt, infoc = cstep(
                stx, fxm, dgxm, sty, fym, dgym, stp, fm, dgm, brackt, stmin, stmax)
            fx, fy = fxm + stx * dgtest, fym + sty * dgtest
            dgx, dgy = dgxm + dgtest, dgym + dgtest
        else:
            stx, fx, dgx, sty, fy, dgy, stp, brackt, infoc = cstep(
                stx, fx, dgx, sty, fy, dgy, stp, f, dg, brackt, stmin, stmax)
        if brackt:
            if abs(sty - stx) >= P66 * width1:
                stp = stx + 0.5 * (sty - stx)
            width1 = width
            width = abs(sty - stx)


def main():
    kept = skipped = 0
    with open(OUT, "w") as out:
        out.write("# function start stp nfev info (MINPACK-1 cvsrch/cstep, alignment constants)\n")
        for k in range(1, 7):
            for start in (1e-3, 1e-1, 1e1, 1e3):
                stp, nfev, info, changed = cvsrch(k, start)
                if changed:
                    skipped += 1
                    continue
                out.write("%d %.17g %.17g %d %d\n" % (k, start, stp, nfev, info))
                kept += 1
    print("kept %d cases, left out %d where the alignment's changes act" % (kept, skipped))


if __name__ == "__main__":
    main()
