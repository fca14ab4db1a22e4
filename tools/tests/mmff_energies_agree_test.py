#!/usr/bin/env python3
"""The energy check of the MMFF94 comparison with RDKit: agreeing files, disagreements, known differences."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import mmff_energies_agree  # noqa: E402

KNOWN = os.path.join(os.path.dirname(HERE), "data", "mmff_rdkit_known_differences.tsv")


class EnergiesAgree(unittest.TestCase):
    def run_check(self, ours, peer, known=None):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for name, lines in (("ours", ours), ("peer", peer)):
                paths.append(os.path.join(folder, name))
                with open(paths[-1], "w") as f:
                    f.write("".join(" ".join(str(w) for w in line) + "\n" for line in lines))
            agreed = os.path.join(folder, "agreed")
            args = (["--known", known] if known else []) + paths + [agreed]
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                status = mmff_energies_agree.main(args)
            with open(agreed) as f:
                return status, f.read().split(), out.getvalue()

    def test_cases(self):
        same = [("a.sdf", 0, 1.0), ("a.sdf", 1, -2.5)]
        cases = [
            # (what, ours, peer, with the known list, status, files timed, words printed)
            ("same energies", same, same, False, 0, ["a.sdf"], "2 molecules, the same energies"),
            ("one energy off", same, [("a.sdf", 0, 1.0), ("a.sdf", 1, -2.4)], False, 1, [],
             "molecule 1: -2.500000 here, -2.400000 the peer's"),
            ("a molecule on one side only", same, same[:1], False, 1, [], "molecule 1: set up by us only"),
            ("within the tolerance", same, [("a.sdf", 0, 1.00005), ("a.sdf", 1, -2.5)], False, 0, ["a.sdf"],
             "the same energies"),
        ]
        # A recorded difference: the file timed with its reason while both energies stay the recorded ones; a
        # moved energy makes the file disagree again. Torsions the peer says it left out count when adding
        # them back gives our energy.
        recorded = [("cdk2.sdf", 38, -24.385513), ("u.sdf", 0, 1746.596166)]
        rdkit = [("cdk2.sdf", 38, -24.908612), ("u.sdf", 0, 1741.610876, 4.985388)]
        cases += [
            ("known differences", recorded, rdkit, True, 0, ["cdk2.sdf", "u.sdf"], "RDKit empirical rules"),
            ("torsions left out", recorded, rdkit, True, 0, ["cdk2.sdf", "u.sdf"], "leaves out 4.985388"),
            ("known difference unlisted", recorded, rdkit, False, 1, ["u.sdf"], "energies differ"),
            ("known difference moved", [("cdk2.sdf", 38, -24.0), recorded[1]], rdkit, True, 1, ["u.sdf"],
             "the known difference was -24.385513 and -24.908612"),
            ("left out, not the whole difference", recorded, [rdkit[0], ("u.sdf", 0, 1741.610876, 3.0)], True,
             1, ["cdk2.sdf"], "molecule 0: 1746.596166 here"),
        ]
        for what, ours, peer, known, status, timed, words in cases:
            with self.subTest(what):
                got_status, got_timed, printed = self.run_check(ours, peer, KNOWN if known else None)
                self.assertEqual(got_status, status, printed)
                self.assertEqual(got_timed, timed, printed)
                self.assertIn(words, printed)


if __name__ == "__main__":
    unittest.main()
