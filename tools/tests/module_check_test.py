#!/usr/bin/env python3
"""The module order check on a planted upward call, include and test link (tests/data/module_check)."""

import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import module_check  # noqa: E402

FIXTURE = os.path.join(HERE, "data", "module_check")
PLANTED_LINK = "link molecule driver _Z9runDriverv"
PLANTED_INCLUDE = "include mechanics/molecule/record.cpp mechanics/driver/run.h"
PLANTED_TESTLINK = "testlink molecule_tests driver"
PLANTED_CMAKE = "cmake mechanics/molecule/CMakeLists.txt molecule driver"
PLANTED_MULTIPLICITY = "cmake mechanics/molecule/CMakeLists.txt LINK_INTERFACE_MULTIPLICITY"
PLANTED = (PLANTED_LINK, PLANTED_INCLUDE, PLANTED_TESTLINK, PLANTED_CMAKE, PLANTED_MULTIPLICITY)


def build_tree(source, build, test_links_driver):
    """Compiles each fixture module into build/mechanics/<m>/libzq_<m>.a and writes a build.ninja whose
    molecule_tests links molecule and, when asked, driver."""
    for module in ("molecule", "driver"):
        out = os.path.join(build, "mechanics", module)
        os.makedirs(out, exist_ok=True)
        objs = []
        src_dir = os.path.join(source, "mechanics", module)
        for f in sorted(os.listdir(src_dir)):
            if f.endswith(".cpp"):
                obj = os.path.join(out, f + ".o")
                subprocess.run(["c++", "-c", "-I", source, os.path.join(src_dir, f), "-o", obj], check=True)
                objs.append(obj)
        subprocess.run(["ar", "rcs", os.path.join(out, "libzq_%s.a" % module)] + objs, check=True)
    libs = "mechanics/molecule/libzq_molecule.a"
    if test_links_driver:
        libs += "  mechanics/driver/libzq_driver.a  mechanics/molecule/libzq_molecule.a"
    with open(os.path.join(build, "build.ninja"), "w") as fh:
        fh.write("build bin/molecule_tests: CXX_EXECUTABLE_LINKER__molecule_tests_Debug x.o\n")
        fh.write("  LINK_LIBRARIES = %s  /usr/lib/libgtest.a\n" % libs)
        fh.write("build bin/driver_tests: CXX_EXECUTABLE_LINKER__driver_tests_Debug y.o\n")
        fh.write("  LINK_LIBRARIES = mechanics/driver/libzq_driver.a  mechanics/molecule/libzq_molecule.a\n")


def remove_planted(source):
    for name, comment in (("record.cpp", "//"), ("CMakeLists.txt", "#")):
        path = os.path.join(source, "mechanics", "molecule", name)
        with open(path) as fh:
            lines = [l for l in fh if "planted" not in l or l.startswith(comment)]
        with open(path, "w") as fh:
            fh.writelines(lines)


class ModuleCheckTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="module_check_")
        self.source = os.path.join(self.tmp, "src")
        self.build = os.path.join(self.tmp, "build")
        self.baseline = os.path.join(self.tmp, "baseline.txt")
        shutil.copytree(FIXTURE, self.source)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_check(self, *extra):
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
            rc = module_check.main(["--source", self.source, "--build", self.build, "--partial",
                                    "--baseline", self.baseline] + list(extra))
        return rc, out.getvalue()

    def write_baseline(self, entries):
        with open(self.baseline, "w") as fh:
            fh.write("# known\n" + "".join(e + "\n" for e in entries))

    def test_planted_references_fail_until_listed(self):
        build_tree(self.source, self.build, test_links_driver=True)
        self.write_baseline([])
        rc, out = self.run_check()
        self.assertEqual(rc, 1, out)
        for entry in PLANTED:
            self.assertIn(entry, out)
        self.assertIn("runDriver()", out)  # demangled beside the entry
        # The driver's downward call and include and its tests' link line are not reported.
        self.assertNotIn("link driver", out)
        self.assertNotIn("run.cpp", out)
        self.assertNotIn("driver_tests", out)
        self.assertNotIn("cmake mechanics/driver", out)  # a test-only link above is the test link check's

        self.write_baseline(PLANTED)
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)

    def test_figures_show_the_cycle(self):
        build_tree(self.source, self.build, test_links_driver=True)
        res = module_check.analyse(self.source, self.build, require_all=False)
        self.assertEqual(res["mod_sccs"], [["driver", "molecule"]])
        self.assertEqual(res["obj_sccs"], [["driver/run.cpp.o", "molecule/record.cpp.o"]])
        self.assertEqual(res["entries"], set(PLANTED))

    def test_clean_tree_passes_and_baseline_only_shrinks(self):
        remove_planted(self.source)
        build_tree(self.source, self.build, test_links_driver=False)
        res = module_check.analyse(self.source, self.build, require_all=False)
        self.assertEqual(res["entries"], set())
        self.assertEqual(res["mod_sccs"], [])

        self.write_baseline([PLANTED_LINK, PLANTED_INCLUDE])
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)
        self.assertIn("2 baseline entries no longer found", out)
        rc, out = self.run_check("--write-baseline")
        self.assertEqual(rc, 2, out)  # an existing baseline is never rewritten with new entries
        rc, out = self.run_check("--update-baseline")
        self.assertEqual(rc, 0, out)
        self.assertEqual(module_check.read_baseline(self.baseline), set())


class ChainsTest(unittest.TestCase):
    def test_paths_name_their_libraries(self):
        cases = [("mechanics/molecule/a.cpp", "molecule"), ("core/base/base.h", "core_base"),
                 ("core/gl/draw.cpp", "core_gl"), ("core/base/tests/x.cpp", "core_base"),
                 ("core/storage/storage.h", "core_storage"), ("core/results/cube_file.cpp", "core_results"),
                 ("core/charts/charts.h", "core_charts"), ("core/molecule/molecule.h", "core_molecule"),
                 ("core/molecule/tests/y.cpp", "core_molecule"), ("core/sheet/formula_parser.cpp", "core_sheet"),
                 ("core/tests/data/a.txt", None),
                 ("core/tools/write_smiles.cpp", None), ("core/CMakeLists.txt", None), ("core/gl", None),
                 ("model/workspace/w.h", "workspace"), ("model/shell/s.cpp", "shell"),
                 ("model/host/tests/host_fixture.h", "host"), ("model/filedialogs/quor_file_model.cpp", "filedialogs"),
                 ("model/document/quor_doc.h", "document"), ("model/analysis/tests/a.cpp", "analysis"),
                 ("model/main.cpp", "shell"), ("outside/clogp/clogp_api.cpp", "clogp_core"),
                 ("outside/sibling/zqgraf.cpp", "sibling"), ("outside/zqspd/zqspd.cpp", None),
                 ("prune/prune.cpp", "prune"), ("testsupport/test_support.h", None), ("cube_file.h", None)]
        for path, module in cases:
            self.assertEqual(module_check.module_of_path(path), module, path)

    def test_two_chains_meet_at_runtime_and_geometry(self):
        cases = [("shell", "workspace", False), ("workspace", "shell", True), ("filedialogs", "host", False),
                 ("host", "filedialogs", True), ("filedialogs", "shell", True), ("document", "workspace", True),
                 ("workspace", "document", False), ("analysis", "document", False), ("document", "analysis", True),
                 ("host", "core_gl", False), ("core_gl", "host", True),
                 ("core_molecule", "core_molecule", False), ("core_base", "geometry", False),
                 ("shell", "runtime", False), ("core_molecule", "molecule", True),
                 ("core_molecule", "minlib", True), ("molecule", "core_base", True), ("runtime", "core_base", True),
                 ("sibling", "engine", False), ("properties", "clogp_core", True), ("clogp_core", "prune", True),
                 ("driver", "molecule", False), ("molecule", "driver", True)]
        for src, dst, upward in cases:
            self.assertEqual(module_check.is_upward(src, dst), upward, (src, dst))

    def test_core_groups_in_their_order(self):
        order = ["core_base", "core_storage", "core_results", "core_charts", "core_molecule", "core_sheet",
                 "core_gl", "host", "filedialogs", "document", "analysis", "workspace", "shell"]
        for i, low in enumerate(order):
            for high in order[i + 1:]:
                self.assertFalse(module_check.is_upward(high, low), (high, low))
                self.assertTrue(module_check.is_upward(low, high), (low, high))
        self.assertNotIn("core", module_check.MODULES)  # zq_core is only the groups together

    def test_builder_includes_only_the_minimiser_library_interface(self):
        with tempfile.TemporaryDirectory() as source:
            os.makedirs(os.path.join(source, "core", "molecule"))
            with open(os.path.join(source, "core", "molecule", "minlib.cpp"), "w") as f:
                f.write('#include "minlib/zqmin.h"\n#include "minlib/builder_wrappers.h"\n')
            os.makedirs(os.path.join(source, "mechanics", "molecule"))
            with open(os.path.join(source, "mechanics", "molecule", "a.cpp"), "w") as f:
                f.write('#include "minlib/zqmin.h"\n')
            refs = module_check.include_refs(source)
        self.assertEqual(sorted((r[0], r[1]) for r in refs),
                         [("core/molecule/minlib.cpp", "minlib/builder_wrappers.h"),
                          ("mechanics/molecule/a.cpp", "minlib/zqmin.h")])


if __name__ == "__main__":
    unittest.main()
