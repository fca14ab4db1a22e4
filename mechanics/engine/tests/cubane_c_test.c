/* A C program that builds cubane through the exported set-up functions and checks their status codes. */
#include <stdio.h>

#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/mm_setup.h"

/* Builds a record of eight carbons and eight hydrogens, then probes it with valid and out-of-range
   arguments. A mismatch adds to g_failures and the run goes on, so one run can report several;
   only a missing record ends it early. Atoms go in first, then bonds, and the ring query comes
   after both because its expected answer depends on the finished cube. */
static int g_failures = 0;

static void expectInt(const char* what, int got, int expected) {
    if (got != expected) {
        fprintf(stderr, "cubane_c_test: %s gave %d, expected %d\n", what, got, expected);
        ++g_failures;
    }
}

enum { kCarbons = 8, kAtoms = 16, kRingSlots = 8 };

int main(void) {
    int status = -1;
    MmMolecule* mol = createMmMolecule(kAtoms, 2, "PRINTLEV=1", &status);
    if (!mol) {
        fprintf(stderr, "cubane_c_test: no record\n");
        return 1;
    }
    expectInt("createMmMolecule status", status, kMmOk);
    /* Checks that bump the counter directly print no line of their own and show up only in the
       final total. */
    if (getMmLayoutStamp(mol) == 0) ++g_failures;

    /* Carbons on the corners of a cube (bits of k - 1 pick the corner), hydrogens pointing outward. */
    const double half = 0.78, hydrogen = 1.41;
    /* Atom numbers passed to the setters start at 1: corner k is carbon k + 1 and hydrogen k + 9.
       For k = 5 (binary 101) the signs are +, -, +, so carbon 6 sits at (0.78, -0.78, 0.78). */
    for (int k = 0; k < kCarbons; ++k) {
        const double sx = (k & 1) ? 1.0 : -1.0, sy = (k & 2) ? 1.0 : -1.0, sz = (k & 4) ? 1.0 : -1.0;
        const double c[3] = {sx * half, sy * half, sz * half};
        const double h[3] = {sx * hydrogen, sy * hydrogen, sz * hydrogen};
        expectInt("setMmAtom carbon", setMmAtom(mol, k + 1, 6, NULL, NULL, c, 0), kMmOk);
        expectInt("setMmAtom hydrogen", setMmAtom(mol, kCarbons + k + 1, 1, NULL, NULL, h, 0), kMmOk);
    }
    const double origin[3] = {0.0, 0.0, 0.0};
    expectInt("setMmAtom beyond capacity", setMmAtom(mol, kAtoms + 1, 6, NULL, NULL, origin, 0),
              kMmBadArgument);
    expectInt("setMmAtom atom 0", setMmAtom(mol, 0, 6, NULL, NULL, origin, 0), kMmBadArgument);

    /* Cube edges join corners that differ in one bit. */
    int edges = 0;
    for (int a = 0; a < kCarbons; ++a) {
        for (int bit = 1; bit < kCarbons; bit <<= 1) {
            const int b = a ^ bit;
            /* Each edge is met from both ends, and this keeps one: a = 1 reaches 0, 3 and 5, and 0
               is skipped. That leaves 8 * 3 / 2 = 12. */
            if (b > a) {
                expectInt("setMmBond C-C", setMmBond(mol, a + 1, b + 1, 1), kMmOk);
                ++edges;
            }
        }
        expectInt("setMmBond C-H", setMmBond(mol, a + 1, kCarbons + a + 1, 1), kMmOk);
    }
    expectInt("cube edges", edges, 12);
    expectInt("setMmBond atom 0", setMmBond(mol, 0, 1, 1), kMmBondAtomsOutOfRange);
    expectInt("setMmBond beyond capacity", setMmBond(mol, 1, kAtoms + 1, 1), kMmBondAtomsOutOfRange);

    double xyz[3] = {-7.0, -7.0, -7.0};
    /* This call counts from 0, so index 15 is the hydrogen of corner 7, whose signs are all
       positive. */
    expectInt("getMmAtom last", getMmAtom(mol, kAtoms - 1, xyz), kAtoms - 1);
    if (xyz[0] != hydrogen) ++g_failures;
    /* Restoring the marker shows whether the two refused reads leave the buffer untouched. */
    xyz[0] = -7.0;
    expectInt("getMmAtom past the end", getMmAtom(mol, kAtoms, xyz), -1);
    expectInt("getMmAtom negative", getMmAtom(mol, -1, xyz), -1);
    if (xyz[0] != -7.0) ++g_failures;
    expectInt("modMmAtom beyond", modMmAtom(mol, kAtoms + 1, 0, xyz, NULL), kMmBadArgument);

    expectInt("setMmCons", setMmCons(mol, 1, 2, 4, 3, 0.0, 0), kMmOk);
    expectInt("setMmCons bad atom", setMmCons(mol, 1, 2, 4, kAtoms + 1, 0.0, 0), kMmBadArgument);
    const int map[1] = {1};
    expectInt("setMmStructureTemplateMap without table", setMmStructureTemplateMap(mol, 1, map),
              kMmNoSubTable);

    /* Every carbon lies in a 4-membered ring; hydrogens in none. */
    int rings[kAtoms * kRingSlots];
    expectInt("getMmSmallRings", getMmSmallRings(mol, rings), kMmOk);
    for (int k = 0; k < kAtoms; ++k) {
        const int* slots = rings + k * kRingSlots;
        if (k < kCarbons) {
            int inRing = 0;
            /* A corner lies on three faces; any one of them passes, as four zero-based carbon
               indices including k, followed by -1. */
            for (int s = 0; s < 4; ++s) {
                if (slots[s] < 0 || slots[s] >= kCarbons) ++g_failures;
                if (slots[s] == k) inRing = 1;
            }
            if (!inRing || slots[4] != -1) ++g_failures;
        } else if (slots[0] != -1) {
            ++g_failures;
        }
    }

    expectInt("startMmMinimize2 mode 5",
              startMmMinimize2(mol, 5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                               NULL, NULL),
              kMmRunModeUnsupported);
    freeMmMolecule(mol);
    freeMmMolecule(NULL);

    if (g_failures != 0) {
        fprintf(stderr, "cubane_c_test: %d failures\n", g_failures);
        /* Returning the count itself could wrap to 0 at 256 where exit statuses keep eight bits. */
        return 1;
    }
    return 0;
}
