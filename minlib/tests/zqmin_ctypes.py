#!/usr/bin/env python3
"""The first steps of a library caller from Python (ctypes): load libZQMin.so by absolute path, resolve every
exported name, the output-callback round trip, ethanol built atom by atom and minimised in mode 0 to
ZQMech's final energy.

zqmin_ctypes.py LIBRARY NAMES_FILE INPUT_FILE ENGINE_ENERGY EMPTY_FOLDER ROOT_FOLDER
"""
import ctypes as C
import sys

OUTPUT_CB = C.CFUNCTYPE(C.c_int, C.c_char_p)

ETHANOL_Z = [6, 6, 8, 1, 1, 1, 1, 1, 1]
ETHANOL_XYZ = [(-1.2, 0.05, 0.0), (0.3, -0.1, 0.05), (0.85, 1.2, 0.0), (-1.6, 1.1, 0.1), (-1.6, -0.5, 0.9),
               (-1.6, -0.4, -0.95), (0.7, -0.65, 0.95), (0.65, -0.7, -0.8), (1.85, 1.1, 0.05)]
ETHANOL_BONDS = [(1, 2), (2, 3), (1, 4), (1, 5), (1, 6), (2, 7), (2, 8), (3, 9)]


def main():
    library, names, _, energy_text = sys.argv[1:5]
    lib = C.CDLL(library, mode=C.RTLD_LOCAL)
    with open(names) as f:
        wanted = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    missing = [name for name in wanted if not hasattr(lib, name)]
    assert not missing and len(wanted) == 80, missing

    lib.isSetAlignOutputSet.restype = C.c_int
    lib.MMSetOutputCB.argtypes = [OUTPUT_CB]
    lib.SetAlignOutputCB.argtypes = [OUTPUT_CB]
    messages = []
    keep = OUTPUT_CB(lambda text: messages.append(text.decode(errors="replace")) or 0)
    assert lib.isSetAlignOutputSet() == 0
    assert lib.MMSetOutputCB(keep) == 1
    assert lib.isSetAlignOutputSet() == 1
    assert lib.SetAlignOutputCB(OUTPUT_CB()) == 0
    assert lib.isSetAlignOutputSet() == 0
    lib.MMSetOutputCB(keep)

    lib.createMmMolecule.restype = C.c_void_p
    lib.createMmMolecule.argtypes = [C.c_int, C.c_int, C.c_char_p, C.POINTER(C.c_int)]
    lib.setMmAtom.argtypes = [C.c_void_p, C.c_int, C.c_int, C.c_char_p, C.c_char_p, C.POINTER(C.c_double),
                              C.c_int]
    lib.setMmBond.argtypes = [C.c_void_p, C.c_int, C.c_int, C.c_int]
    lib.checkMmSanity.argtypes = [C.c_void_p]
    lib.freeMmMolecule.argtypes = [C.c_void_p]
    pp_double = C.POINTER(C.POINTER(C.c_double))
    pp_int = C.POINTER(C.POINTER(C.c_int))
    lib.startMmMinimize.argtypes = [C.c_void_p, C.c_int, pp_int, pp_int, pp_double, pp_double, pp_double,
                                    pp_double, pp_double]

    error = C.c_int(0)
    mol = lib.createMmMolecule(9, 0, b"OPT MMFF94 DEFUNITS=KCAL POSTSOLVENT=NONE", C.byref(error))
    assert mol and error.value == 0
    for i, (z, xyz) in enumerate(zip(ETHANOL_Z, ETHANOL_XYZ)):
        assert lib.setMmAtom(mol, i + 1, z, None, None, (C.c_double * 3)(*xyz), 0) == 0
    for a, b in ETHANOL_BONDS:
        assert lib.setMmBond(mol, a, b, 1) == 0
    assert lib.checkMmSanity(mol) == 0
    energy = C.POINTER(C.c_double)()
    assert lib.startMmMinimize(mol, 0, None, None, C.byref(energy), None, None, None, None) == 0
    final = energy[0]
    lib.freeMmMolecule(mol)
    expected = float(energy_text)
    assert abs(final - expected) < 1e-6, (final, expected)
    print(f"ctypes caller: final energy {final:.10f} kcal/mol, ZQMech {expected:.10f}")


if __name__ == "__main__":
    main()
