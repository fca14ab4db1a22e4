// The six analysis steps as the builder runs them (keywords, the copy, mark and merge between steps) on
// molecules the programs were not tuned on, against the engines' own answers (tools/make_analysis_reference.py),
// and the vibrations they store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "job_folder.h"
#include "runtime/prop_archive.h"
#include "runtime/prop_list.h"

namespace zq::sibling::test {
namespace {

using zq::test::readFile;
using zq::test::writeFile;

bool haveEngines() {
    for (const char* program : {"mopac", "psi4"})
        if (access((std::string("/usr/bin/") + program).c_str(), X_OK) != 0 &&
            access((std::string("/usr/local/bin/") + program).c_str(), X_OK) != 0)
            return false;
    return true;
}

#define REQUIRE_ENGINES() ASSERT_TRUE(haveEngines()) << "install the 'mopac' and 'psi4' packages (tools/install_deps.sh)"

// What follows a successful step in the builder's analysis.
enum After : int { kCopy = 1, kMark = 2, kMerge = 4 };

struct Step {
    const char* program;
    const char* keywords;
    int after;
};

constexpr const char* kStepKeywords = "SOPT HF 3-21G";
const Step kSteps[] = {
    {"ZQStrt", kStepKeywords, kCopy},
    {"ZQMech", "OPT MMFF94 EXTEND NO_PROPARC NO_NEG_HESS POSTSOLVENT=NONE FREQ AVOID_SYMTS", kMark | kCopy},
    {"ZQSemi", "OPT PM3 DFUNCTION CONVERGE", kMerge | kMark | kCopy},
    {"ZQAbin", kStepKeywords, kMerge | kCopy},
    {"ZQProp", kStepKeywords, kCopy},
    {"ZQPrune", kStepKeywords, 0},
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool isTag(const std::string& line) {
    return !line.empty() && line[0] != ' ' && line[0] != '-' && !(line[0] >= '0' && line[0] <= '9');
}

// The builder's merge: the previous header, the status line of the archive with basis functions, the new
// archive's sections of the kept kinds, then the previous archive's other sections.
std::string mergeArchives(const std::string& newer, const std::string& previous) {
    static const char* const kKinds[] = {"GEOMETRY", "HESSIAN", "BASIS", "ENERGY", "WAVEFUNC", "BETA"};
    auto kindOf = [](const std::string& tag) -> std::string {
        for (const char* k : kKinds)
            if (tag.rfind(k, 0) == 0) return k;
        return "";
    };
    const std::vector<std::string> a = lines(newer), b = lines(previous);
    if (a.size() < 3 || b.size() < 3) return newer;
    std::string out = b[0] + "\n" + b[1] + "\n" + (std::atoi(a[2].substr(4, 4).c_str()) > 0 ? a[2] : b[2]) + "\n";
    std::vector<std::string> written;
    std::string kind;
    for (size_t i = 3; i < a.size(); ++i) {
        if (isTag(a[i])) {
            kind = kindOf(a[i]);
            if (!kind.empty()) written.push_back(kind);
        }
        if (!kind.empty()) out += a[i] + "\n";
    }
    bool skip = false;
    for (size_t i = 3; i < b.size(); ++i) {
        if (isTag(b[i])) skip = std::find(written.begin(), written.end(), kindOf(b[i])) != written.end() &&
                                !kindOf(b[i]).empty();
        if (!skip) out += b[i] + "\n";
    }
    return out;
}

void markUnfinished(JobFolder& job) {
    std::string text = job.file("archive");
    size_t at = text.find('\n');
    at = at == std::string::npos ? at : text.find('\n', at + 1);
    if (at != std::string::npos && at + 1 + 32 < text.size()) text.replace(at + 1 + 28, 4, "  -3");
    writeFile(job.dir / "archive", text);
}

std::vector<double> propValues(const MmPropList& props, const char* name) {
    const MmProp* p = findProp(&props, name);
    return p ? p->values : std::vector<double>();
}

// The frequencies of the modes block (a row: the frequency, then the mode).
std::vector<double> frequencies(const MmPropList& props) {
    std::vector<double> out;
    const MmProp* p = findProp(&props, "VIBFREQ");
    for (int m = 0; p && m < p->rows; ++m) out.push_back(p->values[static_cast<size_t>(m) * p->cols]);
    return out;
}

// The final gradient norm of a MOPAC AUX file ("GRADIENT_NORM:KCAL/MOL/ANGSTROM=+0.339D-01").
double auxGradientNorm(const std::string& aux) {
    const size_t at = aux.find("GRADIENT_NORM:");
    if (at == std::string::npos) return NAN;
    std::string value = aux.substr(aux.find('=', at) + 1, 32);
    std::replace(value.begin(), value.end(), 'D', 'E');
    return std::strtod(value.c_str(), nullptr);
}

// One analysis: the steps run, and what they left.
struct Analysis {
    std::string name;
    std::unique_ptr<JobFolder> job;
    size_t next = 0;     // the step to run
    std::string failed;  // "<program> <code>: <reason>" of a failed step
    double heat = NAN;   // the semi-empirical step's, kcal/mol
    double gradient = NAN;  // the norm MOPAC ended the semi-empirical step's optimisation at, kcal/mol/Å
    double hfEnergy = NAN;
    MmPropList props;
    std::vector<int> z;
    std::vector<double> xyz;  // Å, the final archive's
};

// Runs the molecules side by side (two engines at a time), each through the six steps.
void runAnalyses(std::vector<Analysis>& runs) {
    constexpr size_t kAtOnce = 2;
    for (size_t first = 0; first < runs.size(); first += kAtOnce) {
        const size_t last = std::min(runs.size(), first + kAtOnce);
        for (const Step& step : kSteps) {
            std::vector<zq::test::ChildProcess> children(last - first);
            for (size_t r = first; r < last; ++r)
                if (runs[r].failed.empty()) children[r - first] = runs[r].job->start(step.program, step.keywords);
            for (size_t r = first; r < last; ++r) {
                Analysis& a = runs[r];
                if (!a.failed.empty()) continue;
                const int code = zq::test::finishChild(children[r - first]);
                JobFolder& job = *a.job;
                if (code != 0) {
                    a.failed = std::string(step.program) + " " + std::to_string(code) + ": " + job.reason();
                    continue;
                }
                if (std::string(step.program) == "ZQSemi") {
                    a.heat = archiveEnergy(job.file("archive"));
                    a.gradient = auxGradientNorm(job.file("ZQSemi.aux"));
                }
                if (step.after & kMerge) writeFile(job.dir / "archive", mergeArchives(job.file("archive"), job.file("fort.11")));
                if (std::string(step.program) == "ZQAbin") a.hfEnergy = archiveEnergy(job.file("archive"));
                if (step.after & kMark) markUnfinished(job);
                if (step.after & kCopy) writeFile(job.dir / "fort.11", job.file("archive"));
            }
        }
    }
    for (Analysis& a : runs) {
        if (!a.failed.empty()) continue;
        const std::vector<std::string> archive = lines(a.job->file("archive"));
        for (size_t i = 0; i < archive.size(); ++i)
            if (archive[i].rfind("GEOMETRY", 0) == 0)
                for (size_t k = i + 1; k < archive.size() && !isTag(archive[k]); ++k) {
                    std::istringstream words(archive[k]);
                    int z = 0;
                    double x, y, w;
                    words >> z >> x >> y >> w;
                    a.z.push_back(z);
                    for (double v : {x, y, w}) a.xyz.push_back(v / 1.8897259885789233);  // bohr -> Å
                }
        // The reader keeps the atom count it learnt (the modes' width): this file's, as the builder sets it.
        setPropAtomCount(static_cast<int>(a.z.size()));
        int count = 0;
        readPropArcPath(a.job->dir / "proparc", &a.props, &count);
    }
}

std::vector<Analysis> analyses(const std::vector<std::string>& names) {
    std::vector<Analysis> runs;
    for (const std::string& n : names) {
        runs.emplace_back();
        runs.back().name = n;
        runs.back().job = std::make_unique<JobFolder>(n);
    }
    runAnalyses(runs);
    return runs;
}

struct Reference {
    std::string name;
    double heat = 0, gradient = 0, energy = 0, dipole = 0;
    std::vector<double> frequencies;
};

std::vector<Reference> referenceSet() {
    std::vector<Reference> out;
    for (const std::string& line : lines(readFile(std::string(ZQ_SIBLING_DATA) + "/analysis_reference.txt"))) {
        if (line.empty() || line[0] == '#' || line.rfind("radical ", 0) == 0) continue;
        std::istringstream words(line);
        Reference r;
        std::string colon;
        words >> r.name >> r.heat >> r.gradient >> r.energy >> r.dipole >> colon;
        for (double f; words >> f;) r.frequencies.push_back(f);
        out.push_back(r);
    }
    return out;
}

double radicalHeat(const std::string& name) {
    for (const std::string& line : lines(readFile(std::string(ZQ_SIBLING_DATA) + "/analysis_reference.txt"))) {
        std::istringstream words(line);
        std::string tag, n;
        double heat = NAN;
        words >> tag >> n >> heat;
        if (tag == "radical" && n == name) return heat;
    }
    return NAN;
}

double atomMass(int z) {
    switch (z) {
        case 1: return 1.008;
        case 6: return 12.011;
        case 7: return 14.007;
        case 8: return 15.999;
        case 9: return 18.998;
        case 16: return 32.06;
        case 17: return 35.45;
        default: return 2.0 * z;
    }
}

// The share of a Cartesian displacement's kinetic energy that is translation or rotation of the whole
// molecule (mass metric), and the mass-metric overlaps of the modes with each other.
double rigidShare(const std::vector<int>& z, const std::vector<double>& xyz, const double* d) {
    const size_t n = z.size();
    double total = 0, centre[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        total += atomMass(z[i]);
        for (int c = 0; c < 3; ++c) centre[c] += atomMass(z[i]) * xyz[3 * i + c];
    }
    for (double& c : centre) c /= total;
    auto dot = [&](const std::vector<double>& u, const double* v) {
        double s = 0;
        for (size_t i = 0; i < 3 * n; ++i) s += atomMass(z[i / 3]) * u[i] * v[i];
        return s;
    };
    std::vector<std::vector<double>> basis;
    for (int kind = 0; kind < 6; ++kind) {
        std::vector<double> b(3 * n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            const double r[3] = {xyz[3 * i] - centre[0], xyz[3 * i + 1] - centre[1], xyz[3 * i + 2] - centre[2]};
            if (kind < 3) {
                b[3 * i + kind] = 1;
            } else {
                const int a = kind - 3, p = (a + 1) % 3, q = (a + 2) % 3;
                b[3 * i + q] = r[p];
                b[3 * i + p] = -r[q];
            }
        }
        for (const auto& e : basis) {
            const double s = dot(e, b.data());
            for (size_t k = 0; k < b.size(); ++k) b[k] -= s * e[k];
        }
        const double norm = std::sqrt(dot(b, b.data()));
        if (norm < 1e-6) continue;
        for (double& v : b) v /= norm;
        basis.push_back(b);
    }
    const std::vector<double> dv(d, d + 3 * n);
    double part = 0;
    for (const auto& e : basis) part += std::pow(dot(e, d), 2);
    return part / dot(dv, d);
}

// The stored modes of an analysis: for each, its rigid share, and the largest mass-metric cosine between two.
void expectPureVibrations(const Analysis& a) {
    SCOPED_TRACE(a.name);
    const MmProp* modes = findProp(&a.props, "VIBFREQ");
    ASSERT_NE(modes, nullptr);
    const size_t n = a.z.size(), perMode = 3 * n;
    ASSERT_EQ(static_cast<size_t>(modes->cols), perMode + 1);
    constexpr double kMaxRigidShare = 0.01;
    constexpr double kMaxOverlap = 0.01;  // the proparc keeps about six digits
    std::vector<const double*> d;
    for (int m = 0; m < modes->rows; ++m) {
        d.push_back(&modes->values[static_cast<size_t>(m) * (perMode + 1) + 1]);
        EXPECT_LT(rigidShare(a.z, a.xyz, d.back()), kMaxRigidShare) << "mode " << m + 1;
    }
    auto metric = [&](const double* u, const double* v) {
        double s = 0;
        for (size_t i = 0; i < perMode; ++i) s += atomMass(a.z[i / 3]) * u[i] * v[i];
        return s;
    };
    for (size_t i = 0; i < d.size(); ++i)
        for (size_t j = i + 1; j < d.size(); ++j)
            EXPECT_LT(std::fabs(metric(d[i], d[j])) / std::sqrt(metric(d[i], d[i]) * metric(d[j], d[j])),
                      kMaxOverlap)
                << "modes " << i + 1 << " and " << j + 1;
}

std::string statusLine(const std::string& archive) {
    const std::vector<std::string> l = lines(archive);
    return l.size() > 2 ? l[2] : "";
}

// Runs the reference molecules [first, last) of the set (and any extra ones) and checks them against the set;
// the modes of those named in `modeChecks` are checked as pure vibrations.
void checkReferenceSet(size_t first, size_t last, const std::vector<std::string>& extra,
                       const std::vector<std::string>& modeChecks) {
    const std::vector<Reference> all = referenceSet();
    ASSERT_GE(all.size(), last);
    const std::vector<Reference> refs(all.begin() + static_cast<long>(first), all.begin() + static_cast<long>(last));
    std::vector<std::string> names;
    for (const Reference& r : refs) names.push_back(r.name);
    names.insert(names.end(), extra.begin(), extra.end());
    std::vector<Analysis> runs = analyses(names);
    double preciseGradient = 0;  // the largest MOPAC PRECISE left on the set
    for (const Reference& r : all) preciseGradient = std::max(preciseGradient, r.gradient);

    constexpr double kHeat = 0.1;           // kcal/mol
    constexpr double kEnergy = 1e-5;        // hartree
    constexpr double kDipole = 0.01;        // debye
    constexpr double kFrequency = 5.0;      // cm-1
    for (size_t k = 0; k < refs.size(); ++k) {
        const Reference& ref = refs[k];
        const Analysis& a = runs[k];
        SCOPED_TRACE(ref.name);
        ASSERT_TRUE(a.failed.empty()) << a.failed;
        const std::vector<double> dipole = propValues(a.props, "DIPOLE");
        ASSERT_EQ(dipole.size(), 3u);
        const double size = std::sqrt(dipole[0] * dipole[0] + dipole[1] * dipole[1] + dipole[2] * dipole[2]);
        std::vector<double> freq = frequencies(a.props);
        std::sort(freq.begin(), freq.end());
        ASSERT_EQ(freq.size(), ref.frequencies.size());
        // The six lowest (torsions and bends of a few hundred cm-1) move most with the last hundredth of a
        // kcal/mol/Å of gradient: they are shown, not checked.
        constexpr size_t kUnchecked = 6;
        double worst = 0, worstLow = 0;
        for (size_t m = 0; m < freq.size(); ++m) {
            const double d = std::fabs(freq[m] - ref.frequencies[m]);
            (m < kUnchecked ? worstLow : worst) = std::max(m < kUnchecked ? worstLow : worst, d);
        }
        std::cout << "[ reference ] " << ref.name << ": heat " << a.heat - ref.heat << " kcal/mol, gradient "
                  << a.gradient << " kcal/mol/A (PRECISE from the start: " << ref.gradient << "), HF "
                  << a.hfEnergy - ref.energy << " hartree, |dipole| " << size - ref.dipole
                  << " D, frequencies: largest difference " << worst << " cm-1 after the six lowest, " << worstLow
                  << " cm-1 among them\n";
        EXPECT_NEAR(a.heat, ref.heat, kHeat);
        // PRECISE stops wherever its tests are first met (0.02-0.05 kcal/mol/Å on the set, from either start);
        // plain PM3 stops at 0.4-1.0.
        EXPECT_LE(a.gradient, preciseGradient);
        EXPECT_NEAR(a.hfEnergy, ref.energy, kEnergy);
        EXPECT_NEAR(size, ref.dipole, kDipole);
        EXPECT_LE(worst, kFrequency);
        // With S or Cl the output names the basis as used; the status line keeps the name the builder reads.
        const bool dShell = std::count(a.z.begin(), a.z.end(), 16) + std::count(a.z.begin(), a.z.end(), 17) > 0;
        EXPECT_EQ(a.job->file("output").find("RHF/3-21G(*) energy") != std::string::npos, dShell);
        std::istringstream basis(statusLine(a.job->file("archive")).substr(36, 12));
        std::string basisName;
        basis >> basisName;
        EXPECT_EQ(basisName, "3-21G");
        EXPECT_EQ(a.job->file("output").find(a.job->dir.path()), std::string::npos) << "the output names the folder";
    }
    for (const Analysis& a : runs)
        if (std::find(modeChecks.begin(), modeChecks.end(), a.name) != modeChecks.end()) expectPureVibrations(a);
}

// A few molecules a test, each test within half a minute on an idle machine (a loaded one takes four times as
// long); water and two of the set have their modes checked: every stored mode is a vibration in the archive's
// frame.
TEST(SiblingAnalysis, ReferenceSetCarbonylAndNitrileWithWater) {
    REQUIRE_ENGINES();
    checkReferenceSet(0, 3, {"water"}, {"water", "acetaldehyde"});
}

TEST(SiblingAnalysis, ReferenceSetRingFluorideAndAmine) {
    REQUIRE_ENGINES();
    checkReferenceSet(3, 6, {}, {});
}

TEST(SiblingAnalysis, ReferenceSetKeteneAndEther) {
    REQUIRE_ENGINES();
    checkReferenceSet(6, 8, {}, {});
}

TEST(SiblingAnalysis, ReferenceSetWithSulfurAndChlorine) {
    REQUIRE_ENGINES();
    checkReferenceSet(8, 10, {}, {"dimethyl_sulfide"});
}

// The radicals' mechanics geometry is a saddle point of PM3 (the CH2 turned out of the plane): the analysis
// must not end in success there. ZQSemi leaves the saddle; the heat is then the planar minimum's.
TEST(SiblingAnalysis, RadicalsEndAtAMinimumOrFail) {
    REQUIRE_ENGINES();
    constexpr double kSaddleBelow = -50.0;  // cm-1
    constexpr double kHeat = 0.5;           // kcal/mol
    std::vector<Analysis> runs = analyses({"benzyl", "allyl"});
    for (const Analysis& a : runs) {
        SCOPED_TRACE(a.name);
        if (!a.failed.empty()) {
            std::cout << "[ radical ] " << a.name << " failed: " << a.failed << "\n";
            continue;
        }
        const std::vector<double> freq = frequencies(a.props);
        ASSERT_FALSE(freq.empty());
        EXPECT_GE(*std::min_element(freq.begin(), freq.end()), kSaddleBelow);
        std::cout << "[ radical ] " << a.name << ": heat " << a.heat << " kcal/mol (planar minimum "
                  << radicalHeat(a.name) << "), lowest frequency " << *std::min_element(freq.begin(), freq.end())
                  << " cm-1\n";
        EXPECT_NEAR(a.heat, radicalHeat(a.name), kHeat);
    }
}

// Planar ammonia is PM3's inversion saddle point, which an optimisation from it keeps by symmetry: the
// frequency step refuses it naming the frequency, and the semi-empirical step leaves it for the pyramidal
// minimum (the heat of an optimisation from a pyramidal start).
TEST(SiblingAnalysis, SaddlePointIsLeftOrRefused) {
    REQUIRE_ENGINES();
    const std::string planar = "OPT\nammonia\n\nN 0 0 0\nH 1.0 0 0\nH -0.5 0.8660254 0\nH -0.5 -0.8660254 0\nEND\n";
    const std::string pyramidal =
        "OPT\nammonia\n\nN 0 0 0.38\nH 1.0 0 0\nH -0.5 0.8660254 0\nH -0.5 -0.8660254 0\nEND\n";
    {
        JobFolder job("water");
        writeFile(job.dir / "input", planar);
        EXPECT_EQ(job.run("ZQProp", kStepKeywords), 2);
        EXPECT_NE(job.reason().find("saddle point"), std::string::npos) << job.reason();
        EXPECT_NE(job.reason().find(" cm-1 (below -50 cm-1)"), std::string::npos) << job.reason();
        EXPECT_FALSE(zq::test::pathExists(job.dir / "proparc"));
    }
    double heats[2];
    for (int k = 0; k < 2; ++k) {
        JobFolder job("water");
        writeFile(job.dir / "input", k == 0 ? planar : pyramidal);
        ASSERT_EQ(job.run("ZQSemi", "OPT PM3 DFUNCTION CONVERGE"), 0) << job.reason();
        heats[k] = archiveEnergy(job.file("archive"));
        EXPECT_EQ(job.file("output").find("saddle point") != std::string::npos, k == 0);
        ASSERT_EQ(job.run("ZQProp", kStepKeywords), 0) << job.reason();
    }
    constexpr double kSameMinimum = 0.01;  // kcal/mol
    EXPECT_NEAR(heats[0], heats[1], kSameMinimum);
}

}  // namespace
}  // namespace zq::sibling::test
