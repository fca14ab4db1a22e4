// The auto analysis as it runs: stub steps (shell scripts in the tests' installation) for the command line,
// exit codes, aborts and the dialog; then water through the build's real engines from the main window.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/prefs.h"
#include "core/molecule/molecule.h"
#include "core/molecule/name_database.h"
#include "core/results/archive_text.h"
#include "core/results/graphics.h"
#include "model/analysis/auto_submit.h"
#include "model/analysis/ir_estimate.h"
#include "model/analysis/step_process.h"
#include "model/document/quor_doc.h"
#include "model/shell/tests/drawn_bounds.h"
#include "model/shell/tests/frame_parts.h"
#include "model/shell/tests/real_engines.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/image_compare.h"

namespace fs = std::filesystem;

namespace zq::guitest {
namespace {

constexpr int kStubWait = 60000;  // ms: an upper bound for stub steps under the sanitizers on a busy machine

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

using Bodies = std::map<std::string, std::string>;  // program: script body

// Every step program becomes a script that records its command line, then runs `body` (ZQMech, ...) or
// exits 0. The record line: program|arguments|working folder|first line of input.cur.
class StubEngines {
public:
    explicit StubEngines(const Bodies& bodies = {}) {
        trace = TestHome().toStdString() + "/stub_trace";
        std::error_code ec;
        fs::remove(trace, ec);
        fs::remove_all(EngineFolder(), ec);
        fs::create_directories(EngineFolder());
        for (const char* program : {"ZQStrt", "ZQMech", "ZQSemi", "ZQAbin", "ZQProp", "ZQPrune", "ZQGraf", "Foo"}) {
            const auto body = bodies.find(program);
            Write(program, body == bodies.end() ? "exit 0" : body->second);
        }
    }
    ~StubEngines() {
        std::error_code ec;
        fs::remove_all(EngineFolder(), ec);
    }
    void Write(const std::string& program, const std::string& body) const {
        const fs::path path = EngineFolder() / program;
        std::ofstream(path) << "#!/bin/sh\n"
                            << "echo \"$0|$*|$(pwd)|$(head -n 1 input.cur)\" >> '" << trace << "'\n"
                            << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(readFile(trace));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string trace;
};

// A water molecule with its hydrogens as open valences, results stale.
void AddWater(CMolecule* m) {
    CCenter* o = m->AddAtom(8, {0, 0, 0});
    m->AddOpenValence(o, {0.757, 0.586, 0});
    m->AddOpenValence(o, {-0.757, 0.586, 0});
    m->SetObsolete();
}

// The thread's detail lines and the continue offers, as they are emitted.
class Recorder {
public:
    explicit Recorder(CAnalysisThread* t) {
        QObject::connect(t, &CAnalysisThread::Message, t, [this](const QString& s) { add(s); }, Qt::DirectConnection);
        QObject::connect(t, &CAnalysisThread::EnableContinue, t,
                         [this](bool on) { add(on ? "<continue on>" : "<continue off>"); }, Qt::DirectConnection);
    }
    std::vector<QString> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool Has(const QString& line) {
        for (const QString& l : Lines())
            if (l == line) return true;
        return false;
    }

private:
    void add(const QString& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(s);
    }
    std::mutex mutex_;
    std::vector<QString> lines_;
};

std::vector<QString> SortedFolders() {
    std::vector<QString> names;
    for (const auto& e : fs::directory_iterator(CAnalysisThread::TempFolderRoot().toStdString()))
        if (e.path().filename().string().rfind("ZQ", 0) == 0) names.push_back(QString::fromStdString(e.path().string()));
    std::sort(names.begin(), names.end());
    return names;
}

class AnalysisTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // A temporary folder of the test's own, so the folders left behind are the analysis's alone.
        tmp_ = TestHome().toStdString() + "/tmp";
        fs::create_directories(tmp_);
        qputenv("TMPDIR", QByteArray::fromStdString(tmp_));
    }
    void TearDown() override {
        qunsetenv("TMPDIR");
        ShellTest::TearDown();
    }
    bool NoJobFolderLeft() { return SortedFolders().empty(); }
    std::string tmp_;
};

TEST_F(AnalysisTest, StepCommandLineReachesTheProgram) {
    StubEngines stubs;
    const std::string folder = tmp_ + "/Temp Files/ZQ41";
    fs::create_directories(folder);
    std::ofstream(folder + "/input") << "C comment\nOPT MMFF94\nwater\n";
    for (const char* step : {"semi-empirical", "Foo"}) {
        CAnalysisProcess p;
        ASSERT_TRUE(p.Start(step, QString::fromStdString(folder), "OPT PM3 DFUNCTION CONVERGE"));
        ASSERT_TRUE(p.waitForFinished(kStubWait));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    }
    const std::string args = "*PATH*" + tmp_ + "/Temp*Files/ZQ41/?NAME?Model:Interactive Job -u -i input.cur -o output";
    const std::vector<std::string> expected = {
        (EngineFolder() / "ZQSemi").string() + "|" + args + "|" + folder + "|OPT PM3 DFUNCTION CONVERGE",
        (EngineFolder() / "Foo").string() + "|" + args + "|" + folder + "|OPT PM3 DFUNCTION CONVERGE"};
    EXPECT_EQ(stubs.Lines(), expected);

    // No "input": nothing starts.
    fs::remove(folder + "/input");
    CAnalysisProcess p;
    EXPECT_FALSE(p.Start("Start", QString::fromStdString(folder), "SOPT"));
    EXPECT_EQ(p.state(), QProcess::NotRunning);
    EXPECT_EQ(stubs.Lines().size(), 2u);
}

// The mechanics step ends as the case says; the step then reports success or failure, the failure waits for
// the user, and an abort ends the run with the folder removed.
TEST_F(AnalysisTest, StepExitsAreJudgedByStatusAndReturnFile) {
    const struct {
        const char* name;
        std::string body;
        const char* failure;  // null: success
        const char* reason;
    } cases[] = {
        {"exit 0", "exit 0", nullptr, ""},
        {"exit 3", "exit 3", "Mechanics Optimization Failed with Error=3",
         "Mechanics Optimization gave no reason (its RETURN file \"ret_code\" holds none)"},
        {"255 with the code in ret_code", "printf ' 12345 0 172 ZQMech\\n User terminated\\n' > ret_code; exit 255",
         "Mechanics Optimization Failed with Error=12345", "User terminated"},
        {"SIGSEGV", "kill -SEGV $$", "Mechanics Optimization Failed with Error=11",
         "Mechanics Optimization was ended by signal 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubEngines stubs(Bodies{{"ZQMech", c.body}});
        CMolecule m;
        AddWater(&m);
        CAnalysisThread t(0, &m, nullptr);
        Recorder rec(&t);
        t.start();
        if (c.failure) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return rec.Has("<continue on>"); }, kStubWait));
            const std::vector<QString> lines = rec.Lines();
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines[lines.size() - 3], c.failure);
            EXPECT_EQ(lines[lines.size() - 2], c.reason);
            EXPECT_TRUE(t.isRunning());  // waits for the user
            t.OnAbort();
        }
        ASSERT_TRUE(t.wait(kStubWait));
        const std::vector<QString> lines = rec.Lines();
        if (c.failure) {
            EXPECT_EQ(lines.back(), "Abort Mechanics Optimization");
            EXPECT_EQ(stubs.Lines().size(), 2u);  // start and mechanics, nothing after
        } else {
            EXPECT_EQ(lines.back(), "Finished Prune Archive");
            EXPECT_EQ(stubs.Lines().size(), 6u);
        }
        EXPECT_TRUE(NoJobFolderLeft());
    }
}

// A molecule edited while the steps ran gets no results back, and the detail list says why.
TEST_F(AnalysisTest, MoleculeChangedDuringTheRunIsNotOverwritten) {
    const std::string go = TestHome().toStdString() + "/prune_go";
    std::error_code ec;
    fs::remove(go, ec);
    // The last step holds until the test has moved an atom, then leaves an archive of other coordinates.
    StubEngines stubs(Bodies{{"ZQPrune", "while [ ! -f '" + go + "' ]; do sleep 0.05; done; printf ' P\\n T\\n" +
                                             "   3  13   0   0   0   1   5   0 RHF       3-21G          NOOPT\\n" +
                                             "GEOMETRY\\n  8 1.0 1.0 1.0\\n' > archive"}});
    CMolecule m;
    AddWater(&m);
    CAnalysisThread t(0, &m, nullptr);
    Recorder rec(&t);
    t.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.Has("Running Prune Archive"); }, kStubWait));
    {
        std::lock_guard<std::mutex> lock(m.GetMutex());
        m.GetAtom(0)->SetPosition({0, 0, 0.1});
    }
    std::ofstream(go) << "go";
    ASSERT_TRUE(t.wait(kStubWait));
    EXPECT_EQ(rec.Lines().back(), "Molecule changed during the analysis; results were not read back.");
    EXPECT_EQ(m.GetAtom(0)->GetPosition()[2], 0.1);
    EXPECT_TRUE(m.GetModified() & kChangedResults);
    EXPECT_TRUE(NoJobFolderLeft());
}

TEST_F(AnalysisTest, AbortEndsTheStepsWholeProcessGroup) {
    const std::string pidFile = TestHome().toStdString() + "/child.pid";
    std::error_code ec;
    fs::remove(pidFile, ec);
    // The engine's own child, as psi4 is ZQAbin's: it must not outlive the abort.
    StubEngines stubs(Bodies{{"ZQSemi", "sleep 300 & echo $! > '" + pidFile + ".part'; mv '" + pidFile + ".part' '" +
                                      pidFile + "'; wait"}});
    CMolecule m;
    AddWater(&m);
    CAnalysisThread t(0, &m, nullptr);
    Recorder rec(&t);
    t.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(pidFile); }, kStubWait));
    const pid_t child = static_cast<pid_t>(std::atol(readFile(pidFile).c_str()));
    ASSERT_GT(child, 0);
    t.OnAbort();
    ASSERT_TRUE(t.wait(kStubWait));
    EXPECT_EQ(rec.Lines().back(), "Aborted Semiemp Optimization");
    const auto gone = [child] {
        const std::string stat = readFile("/proc/" + std::to_string(child) + "/stat");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return gone(); }, kStubWait));
    EXPECT_TRUE(NoJobFolderLeft());
}

TEST_F(AnalysisTest, AbortBeforeAStepStartsNothing) {
    StubEngines stubs;
    CMolecule m;
    AddWater(&m);
    CAnalysisThread t(0, &m, nullptr);
    Recorder rec(&t);
    t.OnAbort();  // before the thread runs: no wake-up to lose
    t.start();
    ASSERT_TRUE(t.wait(kStubWait));
    EXPECT_EQ(rec.Lines(), std::vector<QString>({"Running Initialize", "Aborted Initialize"}));
    EXPECT_TRUE(stubs.Lines().empty());
    EXPECT_TRUE(NoJobFolderLeft());
}

// A temporary folder whose path holds "*" (a blank to the engines) or "?" is refused before the first step,
// with the reason in the detail list; no folder is made and no program runs until the user aborts.
TEST_F(AnalysisTest, ATemporaryFolderTheEnginesCannotBeToldOfStartsNothing) {
    for (const char* name : {"/star*dir", "/what?dir"}) {
        SCOPED_TRACE(name);
        const std::string root = tmp_ + name;
        fs::create_directories(root);
        qputenv("TMPDIR", QByteArray::fromStdString(root));
        StubEngines stubs;
        CMolecule m;
        AddWater(&m);
        CAnalysisThread t(0, &m, nullptr);
        Recorder rec(&t);
        t.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rec.Has("<continue off>"); }, kStubWait));
        EXPECT_TRUE(t.isRunning());  // waits for the user
        const std::vector<QString> lines = rec.Lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].startsWith(QString::fromStdString("The folder \"" + root + "\" holds"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith("No step was run; choose a temporary folder (TMPDIR) without \"*\" and \"?\"."));
        t.OnAbort();
        ASSERT_TRUE(t.wait(kStubWait));
        EXPECT_TRUE(stubs.Lines().empty());
        EXPECT_TRUE(fs::is_empty(root));
    }
}

TEST_F(AnalysisTest, ContinueMarksTheArchiveAndRunsTheStepAgain) {
    const std::string once = TestHome().toStdString() + "/semi_once";
    std::error_code ec;
    fs::remove(once, ec);
    // The semi-empirical step fails once; the archive it is given again must be marked unfinished.
    const std::string archive = " T\\n W\\n   3  13   0   0   0   1   5   0 RHF       3-21G          NOOPT\\n";
    StubEngines stubs(Bodies{{"ZQSemi", "if [ ! -f '" + once + "' ]; then touch '" + once + "'; printf '" + archive +
                                      "' > archive; exit 4; fi; sed -n 3p fort.11 | cut -c29-32 > '" + once + "'"}});
    CMolecule m;
    AddWater(&m);
    CAnalysisThread t(0, &m, nullptr);
    Recorder rec(&t);
    t.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.Has("<continue on>"); }, kStubWait));
    EXPECT_TRUE(rec.Has("Semiemp Optimization Failed with Error=4"));
    t.OnContinue();
    ASSERT_TRUE(t.wait(kStubWait));
    EXPECT_TRUE(rec.Has("Continuing Semiemp Optimization"));
    EXPECT_TRUE(rec.Has("Finished Semiemp Optimization"));
    EXPECT_EQ(rec.Lines().back(), "Finished Prune Archive");
    EXPECT_EQ(readFile(once), "  -3\n");
    EXPECT_TRUE(NoJobFolderLeft());
}

// The dialog as a person meets it: the detail toggle kept for the next dialog, Continue after a failed step,
// Escape as Abort while steps run, a failed step without retry waiting for Cancel.
TEST_F(AnalysisTest, DialogContinueDetailAndCancel) {
    const std::string once = TestHome().toStdString() + "/mech_once";
    std::error_code ec;
    fs::remove(once, ec);
    StubEngines stubs(Bodies{{"ZQMech", "if [ ! -f '" + once + "' ]; then touch '" + once + "'; exit 7; fi"}});
    CMolecule m;
    AddWater(&m);
    {
        CAutoSubmit dialog(0, &m, nullptr);
        ASSERT_TRUE(dialog.IsRunning());
        EXPECT_EQ(dialog.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
        dialog.show();
        EXPECT_FALSE(dialog.m_pStatusMessages->isVisible());
        EXPECT_FALSE(dialog.m_pContinue->isEnabled());
        const int small = dialog.height();
        QTest::mouseClick(dialog.m_pMoreOrLess, Qt::LeftButton);
        EXPECT_TRUE(dialog.m_pStatusMessages->isVisible());
        EXPECT_EQ(dialog.m_pMoreOrLess->text(), "<< Hide Detail");
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.height() > small; }, 5000));  // event 1025 refits the height
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.m_pContinue->isEnabled(); }, kStubWait));
        EXPECT_TRUE(dialog.m_pStatusMessages->toPlainText().contains(
            "Mechanics Optimization Failed with Error=7"));
        EXPECT_EQ(dialog.m_pStatusLabel->text(), "<b>Mechanics Optimization:</b> Failed, check details below");
        if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR"))
            dialog.grab().save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/analysis_dialog_failed.png");
        QTest::mouseClick(dialog.m_pContinue, Qt::LeftButton);
        EXPECT_FALSE(dialog.m_pContinue->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsRunning(); }, kStubWait));
        EXPECT_EQ(dialog.result(), 1);
        EXPECT_FALSE(dialog.isVisible());
        const QStringList lines = dialog.m_pStatusMessages->toPlainText().split('\n');
        EXPECT_EQ(lines.front(), "Analysis Started...");
        EXPECT_EQ(lines.back(), "Analysis Finished...");
        EXPECT_TRUE(lines.contains("Continuing Mechanics Optimization"));
    }
    {
        // The detail stays shown in the next dialog; a failed step without retry waits for Cancel.
        StubEngines failing(Bodies{{"ZQProp", "exit 4"}});
        m.SetObsolete();
        CAutoSubmit dialog(0, &m, nullptr);
        dialog.show();
        EXPECT_TRUE(dialog.m_pStatusMessages->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.m_pStatusMessages->toPlainText().contains("Properties Failed with Error=4"); }, kStubWait));
        EXPECT_FALSE(dialog.m_pContinue->isEnabled());
        EXPECT_TRUE(dialog.isVisible());
        QTest::mouseClick(dialog.m_pCancel, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsRunning(); }, kStubWait));
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        // Escape while a step runs: Abort, the dialog stays until the thread ends.
        StubEngines slow(Bodies{{"ZQSemi", "sleep 300"}});
        m.SetObsolete();
        CAutoSubmit dialog(0, &m, nullptr);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.m_pStatusMessages->toPlainText().contains("Running Semiemp Optimization"); }, kStubWait));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible());  // the thread's end has not been seen yet
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsRunning(); }, kStubWait));
        EXPECT_TRUE(dialog.m_pStatusMessages->toPlainText().contains("Aborted Semiemp Optimization"));
        EXPECT_EQ(dialog.result(), 1);
    }
    EXPECT_TRUE(NoJobFolderLeft());
}

TEST_F(AnalysisTest, UpToDateMoleculeStartsNothing) {
    StubEngines stubs;
    CMolecule m;
    AddWater(&m);
    m.ClearModified();
    m.SetOutputToStorage("Archive",
                         " T\n W\n   3  13   0   0   0   1   5   0 RHF       3-21G          NOOPT\nGEOMETRY\n");
    for (unsigned mask : {0u, 1u, 2u}) {
        CAutoSubmit dialog(mask, &m, nullptr);
        EXPECT_FALSE(dialog.IsRunning()) << mask;
    }
    EXPECT_FALSE(CAutoSubmit(0, nullptr, nullptr).IsRunning());
    EXPECT_TRUE(stubs.Lines().empty());
}


// Runs a program in a folder and gives its standard output; empty when it failed.
std::string runIn(const std::string& folder, const QString& program, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(folder));
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return "";
    return p.readAllStandardOutput().toStdString();
}

// The numbers after the last `label` in a text.
std::vector<double> numbersAfter(const std::string& text, const std::string& label) {
    std::vector<double> values;
    const size_t at = text.rfind(label);
    if (at == std::string::npos) return values;
    std::istringstream in(text.substr(at + label.size(), text.find('\n', at) - at - label.size()));
    for (double v; in >> v;) values.push_back(v);
    return values;
}

struct Atom {
    const char* symbol;
    double x, y, z;
};

std::vector<Atom> engineAtoms(CMolecule* m) {
    std::vector<Atom> atoms;
    for (size_t i = 0; i < m->NumberOfAtoms(); ++i) {
        const Vec3 p = m->GetAtom(i)->GetPosition();
        atoms.push_back({"O", p[0], p[1], p[2]});
    }
    for (size_t i = 0; i < m->NumberOfOpenValences(); ++i) {
        const Vec3 p = m->GetOpenValence(i)->GetEnd();
        atoms.push_back({"H", p[0], p[1], p[2]});
    }
    return atoms;
}

// psi4's HF/3-21G energy (hartree) and dipole (debye) at the given atoms.
std::vector<double> psi4EnergyDipole(const std::string& folder, const std::vector<Atom>& atoms) {
    std::ostringstream in;
    in.precision(12);
    in << "molecule {\n0 1\n";
    for (const Atom& a : atoms) in << a.symbol << " " << a.x << " " << a.y << " " << a.z << "\n";
    in << "units angstrom\nsymmetry c1\nno_reorient\nno_com\n}\nset basis 3-21G\nset scf_type pk\n"
          "set e_convergence 1e-10\nset d_convergence 1e-8\nE, wfn = energy('scf', return_wfn=True)\n"
          "oeprop(wfn, 'DIPOLE')\nprint_out('\\nREF %.12f %.8f %.8f %.8f\\n' % (E, variable('SCF DIPOLE X'), "
          "variable('SCF DIPOLE Y'), variable('SCF DIPOLE Z')))\n";
    std::ofstream(folder + "/ref.in") << in.str();
    runIn(folder, "psi4", {"ref.in", "ref.out"});
    return numbersAfter(readFile(folder + "/ref.out"), "REF");
}

// MOPAC's PM3 frequencies (1/cm) at the given atoms, from its auxiliary file.
std::vector<double> mopacFrequencies(const std::string& folder, const std::vector<Atom>& atoms) {
    std::ostringstream in;
    in.precision(10);
    in << "PM3 FORCE AUX\nwater\n\n";
    for (const Atom& a : atoms) in << a.symbol << " " << a.x << " 0 " << a.y << " 0 " << a.z << " 0\n";
    std::ofstream(folder + "/ref.mop") << in.str();
    runIn(folder, "mopac", {"ref.mop"});
    const std::string aux = readFile(folder + "/ref.aux");
    std::vector<double> values;
    const size_t at = aux.find("VIB._FREQ");
    if (at == std::string::npos) return values;
    std::istringstream data(aux.substr(aux.find('\n', at) + 1));
    for (double v; data >> v;) values.push_back(v);
    return values;
}

// A new document in the main window holding water, in the view state as New leaves it; its molecule.
CMolecule* NewWater(CMainWindow* w) {
    w->show();
    w->NewTriggered();
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    if (!doc) return nullptr;
    AddWater(doc->GetFocus());
    return doc->GetFocus();
}

// Acts on the auto-analysis dialog the main window runs modally, from a timer: `step` is called with the
// dialog at every tick until it gives true.
class DialogDriver : public QObject {
public:
    using Step = std::function<bool(CAutoSubmit*)>;
    explicit DialogDriver(Step step) : step_(std::move(step)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<CAutoSubmit*>(QApplication::activeModalWidget());
            if (!dialog) return;
            if (!dialog->property("driven").toBool()) {
                dialog->setProperty("driven", true);
                connect(dialog->m_pStatusMessages, &QTextBrowser::textChanged, this,
                        [this, dialog] { detail = dialog->m_pStatusMessages->toPlainText(); });
            }
            if (step_ && step_(dialog)) step_ = nullptr;
        });
        timer_.start(10);
    }
    QString detail;  // the detail list as it was last changed

private:
    Step step_;
    QTimer timer_;
};

// Processes whose working folder lies inside `folder`: the step and the engines it started.
std::vector<pid_t> ProcessesIn(const std::string& folder) {
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const std::string cwd = fs::read_symlink(e.path() / "cwd", ec).string();
        if (!ec && cwd.rfind(folder, 0) == 0) pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

bool Gone(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

const CProperty* findProperty(CMolecule* m, const char* name) {
    for (const CProperty& p : m->GetProperties())
        if (p.GetName() == name) return &p;
    return nullptr;
}

// Water through mechanics, PM3, HF/3-21G, properties and pruning from the view mode, as a person starts it.
TEST_F(AnalysisTest, WaterThroughTheRealEnginesFromViewMode) {
    ASSERT_NO_FATAL_FAILURE(UseRealEngines());
    CMainWindow* w = MakeWindow();
    CMolecule* m = NewWater(w);
    ASSERT_NE(m, nullptr);

    int dialogs = 0;
    QString detail;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CAutoSubmit*>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("seen").toBool()) return;
        dialog->setProperty("seen", true);
        ++dialogs;
        if (dialog->m_pMoreOrLess->text().startsWith("Show")) dialog->m_pMoreOrLess->click();
        QObject::connect(dialog->m_pStatusMessages, &QTextBrowser::textChanged, dialog,
                         [&detail, dialog] { detail = dialog->m_pStatusMessages->toPlainText(); });
        detail = dialog->m_pStatusMessages->toPlainText();
        if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR"))
            QTimer::singleShot(3000, dialog, [dialog] {
                dialog->window()->grab().save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/analysis_running.png");
            });
    });
    watch.start(10);
    w->ViewTriggered();  // returns when the dialog has closed
    EXPECT_EQ(dialogs, 1);
    QStringList expected = {"Analysis Started..."};
    for (const char* title : {"Initialize", "Mechanics Optimization", "Semiemp Optimization", "HF/3-21G Energy",
                              "Properties", "Prune Archive"})
        expected << QString("Running %1").arg(title) << QString("Finished %1").arg(title);
    expected << "Analysis Finished...";
    EXPECT_EQ(detail.split('\n'), expected) << detail.toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(CAnalysisThread::NeedsAnalysis(m));
    EXPECT_TRUE(NoJobFolderLeft());

    w->ViewTriggered();  // up to date: no dialog, no run
    EXPECT_EQ(dialogs, 1);
    watch.stop();

    // The results against the engines run here at the final coordinates.
    const std::vector<Atom> atoms = engineAtoms(m);
    const std::vector<double> psi4 = psi4EnergyDipole(tmp_, atoms);
    ASSERT_EQ(psi4.size(), 4u) << readFile(tmp_ + "/ref.out");
    const CProperty* energy = findProperty(m, "ENERGY");
    const CProperty* dipole = findProperty(m, "DIPOLE");
    const CProperty* freq = findProperty(m, "FREQ_VAL");
    ASSERT_TRUE(energy && dipole && freq);
    constexpr double kEnergyTolerance = 1e-6;  // hartree: both converge to 1e-10; the archive prints 10 places
    constexpr double kDipoleTolerance = 1e-4;  // debye
    EXPECT_NEAR(energy->GetRawValue(), psi4[0], kEnergyTolerance);
    ASSERT_EQ(dipole->GetValues().size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(dipole->GetValues()[k], psi4[1 + k], kDipoleTolerance) << k;
    const std::vector<double> mopac = mopacFrequencies(tmp_, atoms);
    // MOPAC lists the three vibrations first, then the six translations and rotations.
    ASSERT_EQ(freq->GetValues().size(), 3u);
    ASSERT_EQ(mopac.size(), 9u) << readFile(tmp_ + "/ref.aux");
    constexpr double kFrequencyTolerance = 0.5;  // 1/cm: the archive's coordinates are rounded to 1e-7 bohr
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(freq->GetValues()[k], mopac[k], kFrequencyTolerance) << k;

    // tools/make_water_output.sh keeps this run's texts as the output window's fixture.
    const std::string keep = qEnvironmentVariable("ZQ_KEEP_WATER_TEXTS").toStdString();
    for (const char* stream : {"Output", "Output2", "Archive", "PropertyArchive", "CSDData", "JobLog"}) {
        CMsgStack msgs;
        if (!keep.empty() && m->GetOutputFromStorage(stream)) {
            EXPECT_TRUE(m->ExportToFile(stream, keep + "/" + CMolecule::KeptStreamEntry(stream), msgs)) << stream;
        }
    }
}

// Water analysed from the view mode at the smallest shared zoom (as zooming out on a protein leaves it), seen
// at a share of the view there, then its estimated IR spectrum and a drag: the name database's water stands in for the user's molecule there and
// must be seen at the size of the view, not at its entry's own scale (a dot of two pixels at this zoom).
TEST_F(AnalysisTest, TheSpectrumPreviewOfAnalysedWaterIsSeenAtAnyZoom) {
    ASSERT_NO_FATAL_FAILURE(UseRealEngines());
    CMainWindow* w = MakeWindow();
    const ShippedNameEntries entries;  // after the window, which loads the tests' own (empty) installation's
    ASSERT_TRUE(nameDatabase.IsLoaded());
    w->resize(800, 600);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->ShowStartPageOrWorkspace();
    CGLWorkspace* ws = w->GetWorkspace();
    ASSERT_TRUE(ws->SetGlobalScale(0.05));
    CMolecule* m = NewWater(w);
    ASSERT_NE(m, nullptr);
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    doc->UpdateAllViews(true);  // as the click that built the water refreshes
    w->ViewTriggered();         // the analysis runs; returns when its dialog has closed
    ASSERT_FALSE(CAnalysisThread::NeedsAnalysis(m));
    // The lone water in the view state is not a speck either: it has a scale of its own.
    const double pixelsPerUnit = std::min(ws->width(), ws->height()) / (2 * CGLWorkspace::GetHalfView());
    EXPECT_GT(ws->GetGlobalScale() * m->GetViewScale() * 0.96 * pixelsPerUnit, 0.1 * std::min(ws->width(), ws->height()));
    w->SpectraTriggered();
    ASSERT_EQ(doc->GetFocusState(), kStateView | kindHigh(16));

    // A drag in the view mode: it turns the previewed molecule, nothing else.
    const QPoint from(ws->width() / 4, ws->height() / 4);
    QTest::mousePress(ws, Qt::LeftButton, Qt::NoModifier, from);
    for (int k = 1; k <= 5; ++k) {
        const QPoint to = from + QPoint(8 * k, 5 * k);
        QMouseEvent move(QEvent::MouseMove, to, ws->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ws, &move);
    }
    QTest::mouseRelease(ws, Qt::LeftButton, Qt::NoModifier, from + QPoint(40, 25));
    ws->update();
    QTest::qWait(50);
    if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR"))
        ws->grabFramebuffer().save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/ir_preview_water_zoomed_out.png");

    const CMolecule* preview = doc->GetDatabasePreviewMolecule();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(ws->GetGlobalScale(), 0.05);  // the shared zoom is the user's
    // An O-H bond (0.96 A) as drawn, in pixels: the view's shorter side spans twice the half view.
    const double bond = ws->GetGlobalScale() * preview->GetViewScale() * 0.96 * pixelsPerUnit;
    EXPECT_GT(bond, 0.1 * std::min(ws->width(), ws->height())) << bond;
}

// A PM3 step failing with code 7 through the engine's failure knob: its texts and Continue; without the knob
// Continue runs it again and the analysis finishes.
TEST_F(AnalysisTest, FailedPm3StepContinuesFromTheDialog) {
    ASSERT_NO_FATAL_FAILURE(UseRealEngines());
    CMainWindow* w = MakeWindow();
    CMolecule* m = NewWater(w);
    ASSERT_NE(m, nullptr);
    qputenv("ZQ_STANDIN_FAIL", "ZQSemi:7:no convergence asked for");
    QString failedStatus;
    DialogDriver driver([&](CAutoSubmit* dialog) {
        if (!dialog->m_pContinue->isEnabled()) return false;
        failedStatus = dialog->m_pStatusLabel->text();
        qunsetenv("ZQ_STANDIN_FAIL");  // the thread waits for the user: no step is starting now
        QTest::mouseClick(dialog->m_pContinue, Qt::LeftButton);
        return true;
    });
    w->ViewTriggered();
    qunsetenv("ZQ_STANDIN_FAIL");
    EXPECT_EQ(failedStatus, "<b>Semiemp Optimization:</b> Failed, check details below");
    const QStringList lines = driver.detail.split('\n');
    const int failed = lines.indexOf("Semiemp Optimization Failed with Error=7");
    ASSERT_GE(failed, 0) << driver.detail.toStdString();
    EXPECT_EQ(lines.value(failed + 1), "no convergence asked for");
    EXPECT_EQ(lines.value(failed + 2), "Continuing Semiemp Optimization");
    EXPECT_EQ(lines.value(failed + 3), "Finished Semiemp Optimization");
    EXPECT_FALSE(CAnalysisThread::NeedsAnalysis(m));
    EXPECT_TRUE(NoJobFolderLeft());
}

// Cancel while the ab initio step's program runs: "Aborted", no step or engine process left, no folder, and
// the molecule still needs its analysis (the main window goes back to the build mode).
TEST_F(AnalysisTest, CancelDuringTheAbInitioStepEndsEveryProcess) {
    ASSERT_NO_FATAL_FAILURE(UseRealEngines());
    CMainWindow* w = MakeWindow();
    CMolecule* m = NewWater(w);
    ASSERT_NE(m, nullptr);
    qputenv("ZQ_STANDIN_SLEEP", "ZQAbin:120");
    std::vector<pid_t> running;
    DialogDriver driver([&](CAutoSubmit* dialog) {
        if (!dialog->m_pStatusMessages->toPlainText().contains("Running HF/3-21G Energy")) return false;
        const std::vector<QString> folders = SortedFolders();
        if (folders.size() != 1) return false;
        running = ProcessesIn(folders.front().toStdString());
        if (running.empty()) return false;
        QTest::mouseClick(dialog->m_pCancel, Qt::LeftButton);
        return true;
    });
    w->ViewTriggered();
    qunsetenv("ZQ_STANDIN_SLEEP");
    ASSERT_FALSE(running.empty());
    EXPECT_TRUE(driver.detail.endsWith("Aborted HF/3-21G Energy\nAnalysis Finished...")) << driver.detail.toStdString();
    for (pid_t pid : running) EXPECT_TRUE(QTest::qWaitFor([pid] { return Gone(pid); }, kStubWait)) << pid;
    EXPECT_TRUE(NoJobFolderLeft());
    EXPECT_TRUE(CAnalysisThread::NeedsAnalysis(m));
}


// The surface of `type` in a molecule's graphics, or null.
CSurface* surfaceOfType(CMolecule* m, SurfaceType type) {
    for (size_t i = 0; i < m->GetGraphics()->NumberOfSurfaces(); ++i)
        if (m->GetGraphics()->GetSurface(i)->GetType() == type) return m->GetGraphics()->GetSurface(i);
    return nullptr;
}

// The molecule's centres in bohr: the atoms, then the open valences' ends (water: O, H, H).
std::vector<Vec3> centresBohr(CMolecule* m) {
    std::vector<Vec3> centres;
    for (const Atom& a : engineAtoms(m))
        centres.push_back({a.x * kArchiveBohrPerAngstrom, a.y * kArchiveBohrPerAngstrom, a.z * kArchiveBohrPerAngstrom});
    return centres;
}

Vec3 along(const Vec3& from, const Vec3& direction, double distance) {
    const double n = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    return {from[0] + direction[0] * distance / n, from[1] + direction[1] * distance / n,
            from[2] + direction[2] * distance / n};
}

double valueAt(const CubeGrid& grid, const Vec3& p) {
    double v = std::nan("");
    EXPECT_TRUE(grid.Interpolate(p, v)) << p[0] << " " << p[1] << " " << p[2];
    return v;
}

// A grid as the user's surface needs it: the requested spacing along x, y and z, and every centre with the
// requested margin inside it (the surfaces are not clipped).
void ExpectGridCovers(const CubeGrid& grid, const std::vector<Vec3>& centres) {
    constexpr double kGridTolerance = 1e-5;  // bohr: cube files print the origin and steps to six decimals
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(grid.axis[a][c], a == c ? kDefaultGridSpacing : 0.0, kGridTolerance);
    for (int c = 0; c < 3; ++c) {
        double lo = 1e300, hi = -1e300;
        for (const Vec3& p : centres) lo = std::min(lo, p[c]), hi = std::max(hi, p[c]);
        EXPECT_LE(grid.origin[c], lo - kDefaultGridMargin + kGridTolerance) << c;
        EXPECT_GE(grid.origin[c] + (grid.count[c] - 1) * kDefaultGridSpacing, hi + kDefaultGridMargin - kGridTolerance)
            << c;
    }
}

// The orbitals action and then the potential-map action on analysed water, as a person starts them: each runs
// its graphics step alone at the first click and its surface comes back with its grid.
TEST_F(AnalysisTest, OrbitalAndPotentialMapSurfacesFromTheGraphicsSteps) {
    ASSERT_NO_FATAL_FAILURE(UseRealEngines());
    CMainWindow* w = MakeWindow();
    CMolecule* m = NewWater(w);
    ASSERT_NE(m, nullptr);
    w->ViewTriggered();
    ASSERT_FALSE(CAnalysisThread::NeedsAnalysis(m));
    {
        DialogDriver driver(nullptr);
        w->MOsTriggered();
        EXPECT_EQ(driver.detail.toStdString(),
                  "Analysis Started...\nRunning HOMO/LUMO\nFinished HOMO/LUMO\nAnalysis Finished...");
    }
    EXPECT_FALSE(CAnalysisThread::NeedsMOsAnalysis(m));
    EXPECT_TRUE(NoJobFolderLeft());
    CSurface* homo = surfaceOfType(m, kSurfaceOrbital);
    ASSERT_NE(homo, nullptr);
    EXPECT_EQ(homo->GetOrbital(), "HOMO");
    EXPECT_TRUE(homo->display);
    EXPECT_FALSE(homo->IsPending());
    ASSERT_TRUE(homo->HasData());

    const std::vector<Vec3> centres = centresBohr(m);
    ASSERT_EQ(centres.size(), 3u);
    const CubeGrid& orbital = *homo->GetField();
    ExpectGridCovers(orbital, centres);
    // A normalised orbital: the grid sum of its square is 1 within what a 0.25 bohr grid leaves of 3-21G's
    // tight oxygen functions (2%).
    double norm = 0;
    for (float v : orbital.values) norm += static_cast<double>(v) * v;
    EXPECT_NEAR(norm * std::pow(kDefaultGridSpacing, 3), 1.0, 0.02);
    // Water's HOMO is the oxygen p orbital normal to the molecular plane (1b1): odd through that plane.
    const Vec3 &o = centres[0], &h1 = centres[1], &h2 = centres[2];
    const Vec3 u{h1[0] - o[0], h1[1] - o[1], h1[2] - o[2]}, v{h2[0] - o[0], h2[1] - o[1], h2[2] - o[2]};
    const Vec3 normal{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double above = valueAt(orbital, along(o, normal, 1.0)), below = valueAt(orbital, along(o, normal, -1.0));
    EXPECT_GT(std::fabs(above), 0.1);
    EXPECT_NEAR(above, -below, 0.02 * std::fabs(above));  // trilinear interpolation between grid points
    EXPECT_FALSE(homo->PositiveMesh().Empty());
    EXPECT_FALSE(homo->NegativeMesh().Empty());

    {
        DialogDriver driver(nullptr);
        w->ElpotMapTriggered();
        EXPECT_EQ(driver.detail.toStdString(),
                  "Analysis Started...\nRunning Potential Map\nFinished Potential Map\nAnalysis Finished...");
    }
    EXPECT_FALSE(CAnalysisThread::NeedsElpotMapAnalysis(m));
    EXPECT_TRUE(NoJobFolderLeft());
    CSurface* map = surfaceOfType(m, kSurfacePotentialMap);
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(map->IsPending());
    ASSERT_TRUE(map->HasData() && map->GetMapped());
    const CubeGrid &density = *map->GetField(), &potential = *map->GetMapped();
    ExpectGridCovers(density, centres);
    EXPECT_EQ(potential.count, density.count);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(potential.origin[c], density.origin[c], 1e-6);
    // Water's potential on its density surface: negative on the oxygen's lone-pair side, positive past the
    // hydrogens (about -0.06 and +0.06 hartree/e at 0.002 e/bohr^3).
    const Vec3 bisector{u[0] + v[0], u[1] + v[1], u[2] + v[2]};
    EXPECT_LT(valueAt(potential, along(o, bisector, -3.0)), -0.02);
    EXPECT_GT(valueAt(potential, along(h1, u, 1.5)), 0.02);
    const IsoMesh& mesh = map->PositiveMesh();
    ASSERT_FALSE(mesh.Empty());
    ASSERT_EQ(mesh.colorValues.size(), mesh.vertices.size());
    const auto range = std::minmax_element(mesh.colorValues.begin(), mesh.colorValues.end());
    EXPECT_LT(*range.first, -0.02);
    EXPECT_GT(*range.second, 0.02);
    // The orbital surface was not asked again.
    EXPECT_EQ(homo->GetField(), &orbital);
}

}  // namespace
}  // namespace zq::guitest

namespace zq::guitest {
namespace {

// Drawn centres found on the screen: the oxygen is the one red ball; the carbons the cores of the other
// balls. Lines, text and the spectrum's curve thinner than the worn-away border are gone from both masks.
struct DrawnBalls {
    QPointF oxygen;
    std::vector<QPointF> others;  // nearest the oxygen first
};

bool isRed(QRgb p) { return qRed(p) > 120 && qRed(p) > qGreen(p) + 60 && qRed(p) > qBlue(p) + 60; }

std::string describe(const DrawnBalls& b) {
    std::ostringstream out;
    out << "oxygen " << b.oxygen.x() << "," << b.oxygen.y() << "; others";
    for (const QPointF& p : b.others) out << " " << p.x() << "," << p.y();
    return out.str();
}

// Ball centres in pixels from `origin`.
DrawnBalls findBalls(const QImage& image, QPointF origin = {}) {
    DrawnBalls out;
    const QRgb background = image.pixel(2, 2);
    const int w = image.width(), h = image.height();
    std::vector<char> red(size_t(w) * h), other(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = image.pixel(x, y);
            red[size_t(y) * w + x] = isRed(p);
            other[size_t(y) * w + x] = p != background && !isRed(p);
        }
    // The oxygen's size first, without the spectrum's thin curve; then a wear that takes every line as thick
    // as a bond (0.2 Å beside the oxygen's 0.76 Å ball) and leaves the balls' cores.
    std::vector<char> thick = red;
    FrameErode(thick, w, h, 2);
    double largest = 0;
    for (const FramePart& p : FrameParts(thick, w, h)) largest = std::max(largest, p.pixels);
    const int wear = std::max(3, int(0.3 * std::sqrt(largest / M_PI)));
    FrameErode(red, w, h, wear);
    FrameErode(other, w, h, wear);
    const std::vector<FramePart> oxygens = FrameParts(red, w, h);
    if (oxygens.size() != 1) return out;
    out.oxygen = oxygens[0].centre - origin;
    // Balls of a size with the oxygen's: the thick strokes of a title are far smaller.
    for (const FramePart& p : FrameParts(other, w, h))
        if (p.pixels > 0.3 * oxygens[0].pixels) out.others.push_back(p.centre - origin);
    std::sort(out.others.begin(), out.others.end(), [&](const QPointF& a, const QPointF& b) {
        return QLineF(a, out.oxygen).length() < QLineF(b, out.oxygen).length();
    });
    return out;
}

// Runs of drawn pixels on a line across a-b at fraction t, `side` pixels to each side.
int runsAcross(const QImage& image, QPointF a, QPointF b, double t, double side) {
    const QPointF d = b - a;
    const double len = std::hypot(d.x(), d.y());
    const QPointF across(-d.y() / len, d.x() / len), at = a + t * d;
    const QRgb background = image.pixel(2, 2);
    int runs = 0;
    bool inside = false;
    for (double s = -side; s <= side; s += 0.5) {
        const QPoint p = (at + s * across).toPoint();
        const bool drawn = image.valid(p) && image.pixel(p) != background;
        runs += drawn && !inside;
        inside = drawn;
    }
    return runs;
}

// Acetone built, turned by the user and analysed through the real engines: the geometry comes back in the
// engines' frame (the carbonyl along z); the molecule stays on the screen as the user left it, and its C=O
// bond, found between the balls drawn on the screen, is drawn whole. The spectrum's preview of the name
// database's acetone faces the viewer at a sensible share of the view.
TEST_F(AnalysisTest, AcetoneAfterItsAnalysisIsWholeWhereTheUserLeftIt) {
    ASSERT_NO_FATAL_FAILURE(UseRealEngines());
    CMainWindow* w = MakeWindow();
    const ShippedNameEntries entries;
    w->resize(1280, 800);
    CMolecule* m = NewAcetone(w);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    double turn[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const double a = 25 * M_PI / 180;  // the user's turn: about y, so the engines' frame would show otherwise
    turn[0] = std::cos(a), turn[2] = -std::sin(a), turn[8] = std::sin(a), turn[10] = std::cos(a);
    m->DeltaRotate(turn);
    doc->UpdateAllViews(true);
    CGLWorkspace* ws = w->GetWorkspace();
    const auto frame = [ws] {
        ws->update();
        QTest::qWait(50);
        return ws->grabFramebuffer();
    };
    const QImage before = frame();
    w->ViewTriggered();  // the analysis runs; returns when its dialog has closed
    ASSERT_FALSE(CAnalysisThread::NeedsAnalysis(m));
    const QImage after = frame();
    if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR")) {
        before.save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/acetone_before_analysis.png");
        after.save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/acetone_after_analysis.png");
    }
    // The engines' frame: the carbonyl carbon and oxygen on the z axis.
    EXPECT_LT(std::hypot(m->GetAtom(1)->GetPosition()[0], m->GetAtom(1)->GetPosition()[1]), 1e-4);

    // Positions from the view's centre: the panels shown with the view state narrow the workspace.
    const DrawnBalls was = findBalls(before, QPointF(before.width(), before.height()) / 2),
                     is = findBalls(after, QPointF(after.width(), after.height()) / 2);
    ASSERT_EQ(was.others.size(), 3u) << describe(was);
    ASSERT_EQ(is.others.size(), 3u) << describe(is);
    const QPointF centre(after.width() / 2.0, after.height() / 2.0);
    const QPointF carbon = is.others[0] + centre, oxygen = is.oxygen + centre;
    const double bond = QLineF(carbon, oxygen).length();
    ASSERT_GT(bond, 20);  // pixels: the bond long enough to look along
    for (double t : {0.4, 0.45, 0.5, 0.55, 0.6}) EXPECT_GE(runsAcross(after, carbon, oxygen, t, 12), 1) << t;
    // Where the user left it: each ball within a quarter of the C=O bond (the optimised geometry differs from
    // the built one, and the fit spreads that over every atom and hydrogen); in the engines' frame the oxygen
    // was drawn a whole bond away.
    const double kMoved = 0.25;
    EXPECT_LT(QLineF(was.oxygen, is.oxygen).length(), kMoved * bond);
    for (size_t k = 0; k < 3; ++k) {
        double nearest = 1e300;
        for (const QPointF& p : is.others) nearest = std::min(nearest, QLineF(was.others[k], p).length());
        EXPECT_LT(nearest, kMoved * bond) << k;
    }
    // The geometry may differ in the last digits between engine builds: a few pixels' slack.
    EXPECT_TRUE(matchesReferenceImage(after, std::string(ZQ_TEST_DATA) + "/images/acetone_analysed.png",
                                      ImageTolerance{24, 0.003}));

    // The spectrum's preview: the name database's acetone (stored in the engines' frame, seen along its
    // carbonyl) turned to face the viewer, at a sensible share of the view.
    w->SpectraTriggered();
    const QImage spectrum = frame();
    if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR"))
        spectrum.save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/acetone_spectrum_preview.png");
    const CMolecule* preview = doc->GetDatabasePreviewMolecule();
    ASSERT_NE(preview, nullptr);
    const DrawnBalls shown = findBalls(spectrum);
    ASSERT_EQ(shown.others.size(), 3u) << describe(shown);
    // Face on: the oxygen stands clear of the line through the methyl carbons by most of the C=O length.
    const QLineF methyls(shown.others[1], shown.others[2]);
    const double previewBond = QLineF(shown.others[0], shown.oxygen).length();
    const QPointF u = (methyls.p2() - methyls.p1()) / methyls.length();
    const QPointF v = shown.oxygen - methyls.p1();
    EXPECT_GT(std::fabs(u.x() * v.y() - u.y() * v.x()), previewBond);  // over a whole bond: O, C=O and C-C out of line
    const QRectF drawn = DrawnAtomBounds(ws, *preview);
    EXPECT_GT(drawn.width() / std::min(ws->width(), ws->height()), 0.2) << drawn.width();

    // Saved and opened again: the bond whole, the molecule where it was.
    const QString path = TestHome() + "/acetone.quormol";
    ASSERT_EQ(doc->Save(path), CQuorDoc::kSaved);
    w->FindAction("&Close")->trigger();
    w->OpenPath(path, false);
    auto* opened = static_cast<CQuorDoc*>(GetActiveDocument());
    ASSERT_NE(opened, nullptr);
    // Saved in the spectrum's view: the IR Spectra button is pressed over a drawn spectrum.
    w->UpdateMenus();
    EXPECT_TRUE(w->FindAction("&IR Spectra")->isChecked());
    EXPECT_NE(CSpectraIR::FindIRPlot(opened), nullptr);
    EXPECT_TRUE(opened->DrawsCharts(true));
    opened->SetFocusState(kStateView, 0);  // the molecule itself, not the spectrum's preview it was saved in
    const QImage reopened = frame();
    if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR"))
        reopened.save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/acetone_reopened.png");
    const DrawnBalls again = findBalls(reopened);
    ASSERT_EQ(again.others.size(), 3u) << describe(again);
    for (double t : {0.4, 0.45, 0.5, 0.55, 0.6})
        EXPECT_GE(runsAcross(reopened, again.others[0], again.oxygen, t, 12), 1) << t;
    // Opened documents are fitted to the view: the same turn, at a scale of their own. Each ball from the
    // carbonyl carbon in units of the C=O bond, as after the analysis.
    const auto shape = [](const DrawnBalls& b) {
        const double unit = QLineF(b.others[0], b.oxygen).length();
        std::vector<QPointF> out{(b.oxygen - b.others[0]) / unit};
        for (size_t k = 1; k < b.others.size(); ++k) out.push_back((b.others[k] - b.others[0]) / unit);
        return out;
    };
    const std::vector<QPointF> analysed = shape(is), reshown = shape(again);
    for (size_t k = 0; k < 3; ++k) {
        double nearest = 1e300;
        for (const QPointF& p : reshown) nearest = std::min(nearest, QLineF(analysed[k], p).length());
        EXPECT_LT(nearest, kMoved) << k;
    }
}

}  // namespace
}  // namespace zq::guitest
