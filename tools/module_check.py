#!/usr/bin/env python3
"""Checks that the libraries of the tree depend one way only, in the house-style order (ORDER below).

Two chains: the engine side (runtime < geometry < the mechanics modules < engine < the programs and the
outside libraries) and the builder side (the core groups core/base < core/storage < core/results < core/charts
< core/molecule < core/sheet, then core/gl, then the rooms of model/, lowest first), whose libraries may also
use runtime and geometry, and nothing else of the engine side (but ZQMin's exported C header, the interface
the builder loads); the engine side uses nothing of the builder. Tests that join the two sides live in
integration/, above both, and are not ranked.

Three kinds of upward reference are found in a built tree:
  link     an object of a module leaves a symbol undefined that an object of a module above it defines
           (`nm` over the built archives);
  include  a source or test file of a module includes a header of a module above it;
  testlink a module's test binary has the archive of a module above it on its link line (build.ninja);
  cmake    a module's CMakeLists.txt links its library with a module above it, or sets
           LINK_INTERFACE_MULTIPLICITY (a library links the ones below it only, so no cycle needs repeating).
A reference to a different module of the same rank (pharmacophore, properties) counts as upward: neither sits
below the other.

Every reference found must be listed in the baseline file; the check fails on one that is not. The baseline only
shrinks: --update-baseline drops the entries no longer found and never adds one. --write-baseline makes the
first one. --report prints the figures (reference counts, the strongly connected components of the object and
module graphs) without checking.
"""

import argparse
import collections
import os
import re
import subprocess
import sys

# Rank of each module, lowest first. mechprog and minlib are the programs above them all.
ORDER = [
    ("runtime",),
    ("geometry",),
    ("molecule",),
    ("molecule_io",),
    ("alignment",),
    ("forcefield",),
    ("nonbonded",),
    ("energy",),
    ("minimisers",),
    ("pharmacophore", "properties"),
    ("conformers",),
    ("driver",),
    ("runs",),
    ("searches",),
    ("dynamics",),
    ("engine",),
    ("mechprog", "minlib", "sibling", "clogp_core", "prune", "pribuilder"),
]
RANK = {m: r for r, group in enumerate(ORDER) for m in group}
# The builder's libraries, lowest first, and what of the engine side they may use.
BUILDER_ORDER = [
    ("core_base",),
    ("core_storage",),
    ("core_results",),
    ("core_charts",),
    ("core_molecule",),
    ("core_sheet",),
    ("core_gl",),
    ("host",),
    ("filedialogs",),
    ("document",),
    ("analysis",),
    ("workspace",),
    ("shell",),
]
MODEL_ROOMS = ("host", "filedialogs", "document", "analysis", "workspace", "shell")
BUILDER_RANK = {m: r for r, group in enumerate(BUILDER_ORDER) for m in group}
BUILDER_BASE = {"runtime", "geometry"}
# The one engine header the builder may include: ZQMin's exported C interface (the builder loads the library at
# run time and links nothing of it).
BUILDER_INTERFACES = {"minlib/zqmin.h"}
MODULES = set(RANK) | set(BUILDER_RANK)
# One order over both chains, for printing.
SORT_KEY = dict(RANK, **{m: len(ORDER) + r for m, r in BUILDER_RANK.items()})
# Archives that must be there in a whole build (the others may be left out of a configuration).
REQUIRED = [m for m in RANK if RANK[m] < RANK["engine"]]

# Test binaries whose name is not "<module>_tests".
TEST_BINARY_MODULE = {
    "engine_memory_tests": "engine",
    "cubane_c_test": "engine",
    "mmff_image_tests": "forcefield",
}
# Test-support archives, ranked as the module whose tests hold them.
SUPPORT_ARCHIVE_MODULE = {"mmff_suite": "forcefield"}

# nm symbol classes that define a symbol once (weak and common definitions come from headers and are skipped).
STRONG = set("TDBRGSiu")


def is_upward(src, dst):
    """Whether src may not use dst: dst is not below src in src's chain (and not in the builder's base)."""
    if src == dst:
        return False
    if src in RANK and dst in RANK:
        return RANK[dst] >= RANK[src]
    if src in BUILDER_RANK and dst in BUILDER_RANK:
        return BUILDER_RANK[dst] >= BUILDER_RANK[src]
    return not (src in BUILDER_RANK and dst in BUILDER_BASE)


def module_of_path(rel):
    """Module of a source path relative to the source root, or None when outside the checked modules."""
    parts = rel.split("/")
    if parts[0] == "mechanics" and len(parts) > 2 and parts[1] in RANK:
        return parts[1]
    if parts[0] in ("runtime", "mechprog", "minlib", "prune", "pribuilder") and len(parts) > 1:
        return parts[0]
    if parts[0] == "core" and len(parts) > 2:
        # core/<group>/...; core/tests holds the groups' shared fixture data, core/tools a program.
        return "core_" + parts[1] if "core_" + parts[1] in BUILDER_RANK else None
    if parts[0] == "model" and len(parts) > 1:
        if parts[1] in MODEL_ROOMS and len(parts) > 2:
            return parts[1]
        return "shell" if len(parts) == 2 else None  # the builder's main
    if parts[0] == "outside" and len(parts) > 2:
        return {"clogp": "clogp_core", "sibling": "sibling"}.get(parts[1])
    return None


TOPS = ("mechanics", "runtime", "mechprog", "minlib", "core", "model", "outside", "prune", "pribuilder")


def find_archives(build):
    """{module: archive path} for the checked modules' static libraries in a build tree."""
    found = {}
    for root, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        for f in files:
            m = re.fullmatch(r"libzq_(\w+)\.a", f)
            if m and m.group(1) in MODULES:
                found[m.group(1)] = os.path.join(root, f)
    return found


def read_symbols(archives):
    """Per object ("module/obj.o"): its strongly defined symbols and its undefined ones."""
    defined = collections.defaultdict(set)
    undefined = collections.defaultdict(set)
    for module, path in sorted(archives.items()):
        out = subprocess.run(["nm", "-A", "-g", path], check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            # "<archive>:<object>:<addr> <class> <symbol>" (no address for undefined ones)
            head, _, rest = line.rpartition(":")
            obj = head.rpartition(":")[2]
            fields = rest.split()
            if len(fields) < 2:
                continue
            cls, sym = fields[-2], fields[-1]
            key = module + "/" + obj
            if cls == "U":
                undefined[key].add(sym)
            elif cls in STRONG:
                defined[key].add(sym)
    return defined, undefined


def link_graph(archives):
    """Object edges (src, dst, symbol) for every undefined symbol another checked object defines."""
    defined, undefined = read_symbols(archives)
    owner = {}
    for obj, syms in defined.items():
        for s in syms:
            owner.setdefault(s, obj)
    edges = []
    for obj, syms in undefined.items():
        for s in sorted(syms):
            dst = owner.get(s)
            if dst and dst != obj:
                edges.append((obj, dst, s))
    nodes = set(defined) | set(undefined)
    return nodes, edges


def demangle(symbols):
    if not symbols:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(symbols), check=True, capture_output=True, text=True).stdout
    return dict(zip(symbols, out.splitlines()))


INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def include_refs(source):
    """(file, header, from module, to module) for every include of another checked module's header."""
    refs = []
    for top in TOPS:
        base = os.path.join(source, top)
        for root, dirs, files in os.walk(base):
            for f in files:
                if not f.endswith((".cpp", ".h", ".c", ".hpp", ".inc")):
                    continue
                path = os.path.join(root, f)
                rel = os.path.relpath(path, source)
                src = module_of_path(rel)
                if src is None:
                    continue
                with open(path, encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                for header in INCLUDE_RE.findall(text):
                    dst = module_of_path(header)
                    if src in BUILDER_RANK and header in BUILDER_INTERFACES:
                        continue
                    if dst is not None and dst != src:
                        refs.append((rel, header, src, dst))
    return refs


CMAKE_CALL_RE = re.compile(r"\b(zq_module|target_link_libraries|set_property)\s*\(([^()]*)\)", re.S)


def cmake_links(source):
    """(CMakeLists path, from module, what) for each upward library link and each LINK_INTERFACE_MULTIPLICITY
    in the libraries' CMake files; test-only links (TEST_LINKS, *_tests targets) are left to test_links."""
    refs = []
    for root, dirs, files in (w for top in TOPS for w in os.walk(os.path.join(source, top))):
        if "CMakeLists.txt" not in files:
            continue
        path = os.path.join(root, "CMakeLists.txt")
        rel = os.path.relpath(path, source)
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = re.sub(r"#[^\n]*", "", fh.read())
        for call, args in CMAKE_CALL_RE.findall(text):
            words = args.split()
            if call == "set_property":
                if "LINK_INTERFACE_MULTIPLICITY" in words:
                    refs.append((rel, None, "LINK_INTERFACE_MULTIPLICITY"))
                continue
            if call == "zq_module":
                if "NAME" not in words or words.index("NAME") + 1 >= len(words):
                    continue
                src = words[words.index("NAME") + 1]
                links, on = [], False
                for w in words:
                    if w == "LINKS":
                        on = True
                    elif w in ("NAME", "TEST_LINKS"):
                        on = False
                    elif on:
                        links.append(w)
            else:
                target = words[0] if words else ""
                m = re.fullmatch(r"zq_(\w+)", target)
                if not m:
                    continue
                src = m.group(1)
                links = [w for w in words[1:] if w not in ("PUBLIC", "PRIVATE", "INTERFACE")]
            if src not in MODULES:
                continue
            for w in links:
                m = re.fullmatch(r"zq_(\w+)", w)
                if m and m.group(1) in MODULES and is_upward(src, m.group(1)):
                    refs.append((rel, src, m.group(1)))
    return sorted(refs, key=lambda r: (r[0], r[1] or "", r[2]))


def test_links(build):
    """(binary, module of the binary, modules of the archives on its link line) from build.ninja."""
    ninja = os.path.join(build, "build.ninja")
    result = []
    current = None
    with open(ninja, encoding="utf-8") as fh:
        for line in fh:
            if line.startswith("build "):
                m = re.match(r"build bin/(\w+)[ :]", line)
                current = None
                if m:
                    name = m.group(1)
                    mod = TEST_BINARY_MODULE.get(name)
                    if mod is None and name.endswith("_tests") and name[:-6] in MODULES:
                        mod = name[:-6]
                    if mod is None and re.search(r"_(tests|guitests?)$", name):
                        # The folder of its first object: "model/shell/CMakeFiles/<name>.dir/...".
                        obj = re.search(r"\s(\S+)/CMakeFiles/%s\.dir/" % re.escape(name), line)
                        if obj:
                            mod = module_of_path(obj.group(1) + "/CMakeLists.txt")
                    if mod is not None:
                        current = (name, mod)
            elif current and line.startswith("  LINK_LIBRARIES = "):
                libs = []
                for tok in line.split("=", 1)[1].split():
                    m = re.search(r"libzq_(\w+)\.a$", tok)
                    if not m:
                        continue
                    lib = SUPPORT_ARCHIVE_MODULE.get(m.group(1), m.group(1))
                    if lib in MODULES:
                        libs.append(lib)
                result.append((current[0], current[1], libs))
                current = None
    return sorted(result)


def strongly_connected(nodes, edges):
    """Tarjan's algorithm, iterative; components of more than one node, largest first."""
    succ = collections.defaultdict(set)
    for a, b in edges:
        succ[a].add(b)
    index, low, on_stack, stack, comps = {}, {}, set(), [], []
    counter = 0
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(succ[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            v, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(succ[w]))))
                    advanced = True
                    break
                if w in on_stack:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                if len(comp) > 1:
                    comps.append(sorted(comp))
    return sorted(comps, key=lambda c: (-len(c), c))


def analyse(source, build, require_all=True):
    archives = find_archives(build)
    missing = [m for m in REQUIRED if m not in archives]
    if missing and require_all:
        sys.exit("module_check: no archive for %s under %s (build the libraries first)" % (", ".join(missing), build))
    nodes, edges = link_graph(archives)
    mod = lambda obj: obj.split("/", 1)[0]
    up_links = [(a, b, s) for a, b, s in edges if is_upward(mod(a), mod(b))]
    includes = [r for r in include_refs(source) if is_upward(r[2], r[3])]
    tests = test_links(build)
    up_tests = sorted({(name, lib) for name, m, libs in tests for lib in libs if is_upward(m, lib)})
    cmake = cmake_links(source)

    entries = set()
    for a, b, s in up_links:
        entries.add("link %s %s %s" % (mod(a), mod(b), s))
    for rel, header, _, _ in includes:
        entries.add("include %s %s" % (rel, header))
    for name, lib in up_tests:
        entries.add("testlink %s %s" % (name, lib))
    for rel, src, what in cmake:
        entries.add("cmake %s %s" % (rel, what if src is None else "%s %s" % (src, what)))

    obj_sccs = strongly_connected(nodes, [(a, b) for a, b, _ in edges])
    mod_edges = {(mod(a), mod(b)) for a, b, _ in edges if mod(a) != mod(b)}
    mod_sccs = strongly_connected({mod(n) for n in nodes}, mod_edges)
    return {
        "archives": archives,
        "up_links": up_links,
        "includes": includes,
        "tests": tests,
        "up_tests": up_tests,
        "cmake": cmake,
        "entries": entries,
        "obj_sccs": obj_sccs,
        "mod_sccs": mod_sccs,
        "mod_edges": mod_edges,
    }


def print_report(res, out=sys.stdout):
    mod = lambda obj: obj.split("/", 1)[0]
    up = res["up_links"]
    print("Upward link references: %d symbol references, %d object pairs, from %d objects" %
          (len({(a, s) for a, _, s in up}), len({(a, b) for a, b, _ in up}), len({a for a, _, _ in up})), file=out)
    by_pair = collections.Counter((mod(a), mod(b)) for a, b, s in up)
    for (a, b), n in sorted(by_pair.items(), key=lambda kv: (SORT_KEY[kv[0][0]], SORT_KEY[kv[0][1]])):
        print("  %-14s -> %-14s %4d" % (a, b, n), file=out)
    inc = res["includes"]
    print("Upward includes: %d lines in %d files" % (len(inc), len({r[0] for r in inc})), file=out)
    by_pair = collections.Counter((r[2], r[3]) for r in inc)
    for (a, b), n in sorted(by_pair.items(), key=lambda kv: (SORT_KEY[kv[0][0]], SORT_KEY[kv[0][1]])):
        print("  %-14s -> %-14s %4d" % (a, b, n), file=out)
    print("Test binaries linking modules above their own: %d of %d (%d module links)" %
          (len({n for n, _ in res["up_tests"]}), len(res["tests"]), len(res["up_tests"])), file=out)
    for name, m, libs in res["tests"]:
        above = sorted({l for l in libs if is_upward(m, l)}, key=lambda l: SORT_KEY[l])
        if above:
            print("  %-22s %d archives on the line, above: %s" % (name, len(libs), " ".join(above)), file=out)
    print("Upward library links and link multiplicities in the CMake files: %d" % len(res["cmake"]),
          file=out)
    for rel, src, what in res["cmake"]:
        print("  %-40s %s" % (rel, what if src is None else "%s -> %s" % (src, what)), file=out)
    print("Strongly connected components of the module graph: %d" % len(res["mod_sccs"]), file=out)
    for c in res["mod_sccs"]:
        print("  %s" % " ".join(sorted(c, key=lambda m: SORT_KEY[m])), file=out)
    print("Strongly connected components of the object graph: %d" % len(res["obj_sccs"]), file=out)
    for c in res["obj_sccs"]:
        mods = collections.Counter(mod(o) for o in c)
        print("  %d objects: %s" % (len(c), ", ".join("%s %d" % (m, mods[m]) for m in
                                                          sorted(mods, key=lambda m: SORT_KEY[m]))), file=out)


def read_baseline(path):
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as fh:
        return {l.strip() for l in fh if l.strip() and not l.startswith("#")}


def write_baseline(path, entries):
    header = ["# Upward references between the modules known when the order check came in.\n",
              "# tools/module_check.py fails on any reference not listed here; entries only ever go away.\n"]
    if os.path.exists(path):  # an existing file keeps its own comment
        with open(path, encoding="utf-8") as fh:
            header = [l for l in fh if l.startswith("#")] or header
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as fh:
        fh.writelines(header)
        for e in sorted(entries):
            fh.write(e + "\n")
    os.replace(tmp, path)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("--build", required=True, help="a configured and built tree")
    ap.add_argument("--baseline", help="the list of known upward references")
    ap.add_argument("--report", action="store_true", help="print the figures only")
    ap.add_argument("--write-baseline", action="store_true", help="make the baseline (only when none exists)")
    ap.add_argument("--update-baseline", action="store_true", help="drop the baseline's entries no longer found")
    ap.add_argument("--partial", action="store_true", help="check whichever module archives exist")
    args = ap.parse_args(argv)

    res = analyse(os.path.abspath(args.source), os.path.abspath(args.build), require_all=not args.partial)
    if args.report or not args.baseline:
        print_report(res)
        return 0

    known = read_baseline(args.baseline)
    if args.write_baseline:
        if known is not None:
            print("module_check: %s exists; it only shrinks (--update-baseline)" % args.baseline, file=sys.stderr)
            return 2
        write_baseline(args.baseline, res["entries"])
        print("module_check: %d entries written to %s" % (len(res["entries"]), args.baseline))
        return 0
    if known is None:
        print("module_check: no baseline %s" % args.baseline, file=sys.stderr)
        return 2

    new = sorted(res["entries"] - known)
    gone = sorted(known - res["entries"])
    if new:
        names = demangle([e.split(" ", 3)[3] for e in new if e.startswith("link ")])
        print("module_check: %d upward references not in %s:" % (len(new), args.baseline))
        for e in new:
            extra = ""
            if e.startswith("link "):
                extra = "   (%s)" % names.get(e.split(" ", 3)[3], "")
            print("  " + e + extra)
        print("A module may use only the modules below it: pass the work in from above,"
              " or move the calling code up.")
        return 1
    if args.update_baseline:
        write_baseline(args.baseline, known & res["entries"])
        print("module_check: %d entries dropped from %s" % (len(gone), args.baseline))
        return 0
    if gone:
        print("module_check: %d baseline entries no longer found; drop them with --update-baseline" % len(gone))
    print("module_check: no upward reference beyond the %d known ones" % len(known & res["entries"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
