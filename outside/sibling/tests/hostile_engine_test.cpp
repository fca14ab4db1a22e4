// Engine files as untrusted input: stand-in engines (MOPAC run for real, then its files damaged; psi4 played
// by a script) give NaN and infinite numbers, missing values, lying counts and 200 MB files. Each step ends with
// its failure status and a message naming the file, in bounded memory, and leaves the job's files alone.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "job_folder.h"

namespace zq::sibling::test {
namespace {

using zq::test::pathExists;
using zq::test::writeFile;

std::string installed(const char* program) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/" + program;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// Runs the program to its end: its exit status, and its peak memory (KiB, with what it waited for).
int runMeasured(JobFolder& job, const std::string& program, const std::string& keywords,
                const std::vector<std::string>& env, long* peakKib) {
    zq::test::ChildProcess child = job.start(program, keywords, env);
    char buffer[4096];
    while (::read(child.out, buffer, sizeof buffer) > 0) {
    }
    ::close(child.out);
    int status = 0;
    struct rusage usage {};
    while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    *peakKib = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

std::string writeScript(const JobFolder& job, const std::string& name, const std::string& body) {
    const std::string path = job.dir / name;
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// About 100 MiB is the program itself under the sanitizers; a 200 MB file read whole would pass this.
constexpr long kPeakKib = 200 * 1024;

struct HostileCase {
    const char* name;
    const char* program;   // the step
    const char* damage;    // shell lines run on the engine's files ($b: their base name)
    const char* reason;    // in the step's reason line
};

void expectRefused(const HostileCase& c, const std::string& engineKnob, const std::string& script) {
    SCOPED_TRACE(c.name);
    JobFolder job("water");
    writeFile(job.dir / "archive", "old archive\n");
    writeFile(job.dir / "proparc", "old property archive\n");
    const std::string engine = writeScript(job, "engine.sh", script + c.damage + "\n");
    long peak = 0;
    EXPECT_EQ(runMeasured(job, c.program, "OPT PM3 DFUNCTION CONVERGE", {engineKnob + "=" + engine}, &peak), 1);
    EXPECT_NE(job.reason().find(c.reason), std::string::npos) << job.reason();
    EXPECT_LT(peak, kPeakKib);
    EXPECT_EQ(job.file("archive"), "old archive\n");
    EXPECT_EQ(job.file("proparc"), "old property archive\n");
    EXPECT_EQ(job.file("output").find(job.dir.path()), std::string::npos) << "the output names the folder";
}

TEST(SiblingHostile, DamagedMopacFilesEndTheStep) {
    const std::string mopac = installed("mopac");
    ASSERT_FALSE(mopac.empty()) << "install the 'mopac' package (tools/install_deps.sh)";
    // MOPAC runs for real; the files of the step's own run (not the semi-empirical step's frequency check)
    // are then damaged.
    const std::string script = "b=\"${1%.mop}\"\n" + mopac + " \"$1\" >/dev/null 2>&1 || exit $?\n" +
                               "case \"$b\" in ZQSemi|ZQProp) ;; *) exit 0 ;; esac\n";
    const HostileCase kCases[] = {
        {"NaN heat", "ZQSemi", "sed -i 's|^ HEAT_OF_FORMATION:KCAL/MOL=.*| HEAT_OF_FORMATION:KCAL/MOL=NaN|' $b.aux",
         "ZQSemi.aux' line"},
        {"heat without a value", "ZQSemi",
         "sed -i 's|^ HEAT_OF_FORMATION:KCAL/MOL=.*| HEAT_OF_FORMATION:KCAL/MOL=|' $b.aux",
         "HEAT_OF_FORMATION holds 0 values"},
        {"coordinate of 1e300", "ZQSemi", "sed -i '/ATOM_X_OPT/{n;s/^.*$/  1.0D+300 0.0 0.0/}' $b.aux",
         "ATOM_X_OPT holds '1.0D+300'"},
        {"infinite coordinate", "ZQSemi", "sed -i '/ATOM_X_OPT/{n;s/^.*$/  Infinity 0.0 0.0/}' $b.aux",
         "ATOM_X_OPT holds 'Infinity'"},
        {"lying orbital count", "ZQSemi", "sed -i 's/^ EIGENVECTORS\\[[0-9]*\\]/ EIGENVECTORS[2000000000]/' $b.aux",
         "declares 2000000000"},
        {"orbital of a tenth atom", "ZQSemi", "sed -i '/AO_ATOMINDEX/{n;s/^ *[0-9]*/ 10/}' $b.aux",
         "AO_ATOMINDEX holds '10'"},
        {"200 MB AUX file", "ZQSemi", "truncate -s 200M $b.aux", "ZQSemi.aux' holds 209715200 bytes"},
        {"200 MB output", "ZQSemi", "truncate -s 200M $b.out", "ZQSemi.out' holds 209715200 bytes"},
        {"NaN frequency", "ZQProp", "sed -i '/VIB._FREQ/{n;s/^ *[-0-9.]*/ NaN/}' $b.aux", "VIB._FREQ holds 'NaN'"},
        {"modes cut short", "ZQProp", "sed -i '/^ NORMAL_MODES/{n;d}' $b.aux", "NORMAL_MODES holds"},
        {"atom without mass", "ZQProp", "sed -i '/ISOTOPIC_MASSES/{n;s/^ *[0-9.]*/ 0.0/}' $b.aux", "no mass"},
        {"orientation of another geometry", "ZQProp", "sed -i '/ORIENTATION_ATOM_X/{n;s/^ *[-0-9.]*/ 5.0/}' $b.aux",
         "is not the geometry MOPAC was given"},
        {"200 MB frequency file", "ZQProp", "truncate -s 200M $b.aux", "ZQProp.aux' holds 209715200 bytes"},
        {"FIFO under the AUX file's name", "ZQSemi", "rm -f $b.aux && mkfifo $b.aux",
         "'ZQSemi.aux' is not a regular file"},
        {"FIFO under the output's name", "ZQProp", "rm -f $b.out && mkfifo $b.out", "'ZQProp.out' is not a regular file"},
        {"link under the AUX file's name", "ZQSemi", "mv $b.aux keep.aux && ln -s keep.aux $b.aux",
         "'ZQSemi.aux' cannot be read (a link)"},
        {"elements permuted", "ZQSemi", "sed -i '/ATOM_EL/{n;s/.*/  H  O  H/}' $b.aux",
         "ATOM_EL gives atom 1 as 'H', the molecule has O there"},
        {"elements permuted in a frequency run", "ZQProp", "sed -i '/ATOM_EL/{n;s/.*/  H  H  O/}' $b.aux",
         "ATOM_EL gives atom 1 as 'H'"},
        {"an element short", "ZQSemi", "sed -i '/ATOM_EL/{n;s/.*/  O  H/}' $b.aux",
         "ATOM_EL lists 2 atoms and declares 3; the molecule has 3"},
        {"no element list", "ZQSemi", "sed -i '/ATOM_EL/,+1d' $b.aux", "holds no ATOM_EL"},
        {"negative geometry count", "ZQSemi", "sed -i 's/^\\( ATOM_X_OPT[^[]*\\)\\[[0-9]*\\]/\\1[-9]/' $b.aux",
         "ATOM_X_OPT declares -9 values; a count is a whole number from 0 to "},
        {"negative frequency count", "ZQProp", "sed -i 's/^\\( VIB\\._FREQ[^[]*\\)\\[[0-9]*\\]/\\1[-3]/' $b.aux",
         "VIB._FREQ declares -3 values; a count is a whole number from 0 to "},
        {"frequency count with trailing text", "ZQProp",
         "sed -i 's/^\\( VIB\\._FREQ[^[]*\\)\\[\\([0-9]*\\)\\]/\\1[\\2x]/' $b.aux", "VIB._FREQ declares "},
    };
    for (const HostileCase& c : kCases) expectRefused(c, "ZQ_MOPAC", script);
}

TEST(SiblingHostile, DamagedPsi4FilesEndTheStep) {
    // psi4 played by a script: water's output lines and its stored molden file, then the damage.
    const std::string script = std::string("b=\"${3%.in}\"\n") +
                               "printf '\\nZQ_ENERGY -75.585959743008\\nZQ_DIPOLE 0.0 0.0 -0.9\\n"
                               "ZQ_CHARGES -0.7 0.35 0.35\\n' > $b.dat\n" +
                               "cp " + ZQ_SIBLING_DATA + "/water_321g.molden $b.molden\n";
    {
        // The script as it stands is a run the step accepts.
        JobFolder job("water");
        const std::string engine = writeScript(job, "engine.sh", script);
        ASSERT_EQ(job.run("ZQAbin", "SOPT HF 3-21G", {"ZQ_PSI4=" + engine}), 0) << job.reason();
    }
    const HostileCase kCases[] = {
        {"NaN energy", "ZQAbin", "sed -i 's/^ZQ_ENERGY .*/ZQ_ENERGY nan/' $b.dat", "ZQAbin.dat' line 2: ZQ_ENERGY holds 'nan'"},
        {"dipole without a value", "ZQAbin", "sed -i 's/^ZQ_DIPOLE .*/ZQ_DIPOLE 0.0 0.0/' $b.dat",
         "ZQ_DIPOLE holds 2 values, not 3"},
        {"charge of 1e300", "ZQAbin", "sed -i 's/^ZQ_CHARGES .*/ZQ_CHARGES 1e300 0.35 0.35/' $b.dat",
         "ZQ_CHARGES holds '1e300'"},
        {"orbital energy nan", "ZQAbin", "sed -i '0,/Ene=/s/Ene=.*/Ene= nan/' $b.molden",
         "the orbital energy 'nan' is not a finite number"},
        {"basis function 2000000000", "ZQAbin", "sed -i '/Occup=/{n;s/.*/ 2000000000 1.0/}' $b.molden",
         "the basis function '2000000000' is not one of this molecule's"},
        {"NaN coefficient", "ZQAbin", "sed -i '/Occup=/{n;s/.*/ 1 NaN/}' $b.molden", "the coefficient 'NaN'"},
        {"200 MB molden file", "ZQAbin", "truncate -s 200M $b.molden", "ZQAbin.molden' holds 209715200 bytes"},
        {"200 MB output", "ZQAbin", "truncate -s 200M $b.dat", "ZQAbin.dat' holds 209715200 bytes"},
        {"FIFO under the molden file's name", "ZQAbin", "rm -f $b.molden && mkfifo $b.molden",
         "'ZQAbin.molden' is not a regular file"},
        {"FIFO under the output's name", "ZQAbin", "rm -f $b.dat && mkfifo $b.dat", "'ZQAbin.dat' is not a regular file"},
        {"orbital without coefficients", "ZQAbin",
         "awk '/Occup=/{n++; print; cut=(n==2); next} cut && /^ *[0-9]/{next} {cut=0; print}' $b.molden > t && "
         "mv t $b.molden",
         "'ZQAbin.molden' line 55: the orbital holds no coefficients"},
        {"shell of -3 primitives", "ZQAbin", "sed -i '0,/^ s    3 /s// s   -3 /' $b.molden",
         "'ZQAbin.molden' line 8: the shell declares '-3' primitives; a shell has a whole number from 1 to 100"},
        {"shell of 2.5 primitives", "ZQAbin", "sed -i '0,/^ s    3 /s// s  2.5 /' $b.molden",
         "'ZQAbin.molden' line 8: the shell declares '2.5' primitives"},
        {"binary in the engine's error", "ZQAbin",
         "rm -f $b.molden; printf 'Error: \\001\\033[2J\\377\\376 damaged\\n' >&2; exit 3",
         "psi4 failed (status 3): Error: ??[2J?? damaged"},
    };
    for (const HostileCase& c : kCases) expectRefused(c, "ZQ_PSI4", script);
}

// An engine that leaves no usable result is named with its cause: how it ended (exit status, signal, not
// started), its own error line when it has a readable one, and the file it did not write.
TEST(SiblingHostile, FailedEnginesAreRefusedWithTheirCause) {
    const std::string psi4Results = "printf '\\nZQ_ENERGY -75.585959743008\\nZQ_DIPOLE 0.0 0.0 -0.9\\n"
                                    "ZQ_CHARGES -0.7 0.35 0.35\\n' > ZQAbin.dat\n";
    const struct {
        const char* name;
        const char* program;
        const char* knob;
        std::string script;  // the engine's body; "" for a file that is no program
        const char* reason;  // the whole reason line
    } kCases[] = {
        {"MOPAC ends well and writes nothing", "ZQSemi", "ZQ_MOPAC", "exit 0", "MOPAC failed: it wrote no 'ZQSemi.aux'"},
        {"MOPAC fails", "ZQSemi", "ZQ_MOPAC", "exit 5", "MOPAC failed (status 5): it wrote no 'ZQSemi.aux'"},
        {"MOPAC killed", "ZQSemi", "ZQ_MOPAC", "kill -KILL $$", "MOPAC failed (signal 9, Killed): it wrote no 'ZQSemi.aux'"},
        {"MOPAC's empty AUX file", "ZQSemi", "ZQ_MOPAC", ": > ZQSemi.aux", "MOPAC failed: 'ZQSemi.aux' is empty"},
        {"MOPAC's AUX file without a heat", "ZQSemi", "ZQ_MOPAC", "printf ' ATOM_EL[3]=\\n O H H\\n' > ZQSemi.aux",
         "MOPAC failed: 'ZQSemi.aux' holds no HEAT_OF_FORMATION"},
        {"MOPAC's error line", "ZQSemi", "ZQ_MOPAC", "printf ' *** ERROR: ATOM TYPE NOT RECOGNIZED ***\\n' > ZQSemi.out",
         "MOPAC failed: ERROR: ATOM TYPE NOT RECOGNIZED; it wrote no 'ZQSemi.aux'"},
        {"no program", "ZQSemi", "ZQ_MOPAC", "", "MOPAC failed (status 127: the program could not be run): it wrote no 'ZQSemi.aux'"},
        {"psi4 ends well and writes nothing", "ZQAbin", "ZQ_PSI4", "exit 0",
         "psi4 failed: it wrote no 'ZQAbin.dat'; it wrote no 'ZQAbin.molden'"},
        {"psi4's last line binary", "ZQAbin", "ZQ_PSI4", "printf '\\001\\377\\n'; exit 1",
         "psi4 failed (status 1): it wrote no 'ZQAbin.dat'; it wrote no 'ZQAbin.molden'"},
        {"psi4 terminated", "ZQAbin", "ZQ_PSI4", psi4Results + "kill -TERM $$",
         "psi4 failed (signal 15, Terminated): it wrote no 'ZQAbin.molden'"},
        {"psi4's output without the energy", "ZQAbin", "ZQ_PSI4",
         "echo 'SCF done' > ZQAbin.dat\ncp " + std::string(ZQ_SIBLING_DATA) + "/water_321g.molden ZQAbin.molden",
         "psi4 failed: 'ZQAbin.dat' holds no ZQ_ENERGY line"},
        {"psi4's traceback", "ZQAbin", "ZQ_PSI4", "echo 'Traceback (most recent call last):'\necho 'KeyError: basis'\nexit 1",
         "psi4 failed (status 1): KeyError: basis; it wrote no 'ZQAbin.dat'; it wrote no 'ZQAbin.molden'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        JobFolder job("water");
        std::string engine;
        if (c.script.empty()) {
            engine = job.dir / "engine.bin";
            writeFile(engine, std::string("\x7f" "ELF damaged", 12));
            ::chmod(engine.c_str(), 0755);
        } else {
            engine = writeScript(job, "engine.sh", c.script + "\n");
        }
        EXPECT_EQ(job.run(c.program, "SOPT PM3 HF 3-21G", {std::string(c.knob) + "=" + engine}), 1);
        EXPECT_EQ(job.reason(), c.reason);
    }
}

// The graphics step's cubes: psi4 runs for real once (its files kept), then each case damages a copy. A job is
// answered whole or not at all: a bad potential cube takes the density answer already written with it.
TEST(SiblingHostile, DamagedCubesLeaveTheGraphicsJobUnanswered) {
    const std::string psi4 = installed("psi4");
    ASSERT_FALSE(psi4.empty()) << "install the 'psi4' package (tools/install_deps.sh)";
    zq::test::TempDir cache("zq_graf_cache");
    const std::string kept = "ZQGraf.dat ZQGraf.molden Dt.cube ESP.cube";
    const std::string script = "if [ -f " + cache / "done" + " ]; then\n" +
                               "  for f in " + kept + "; do cp " + cache / "$f" + " .; done\n" +
                               "else\n" +
                               "  " + psi4 + " \"$@\" || exit $?\n" +
                               "  cp " + kept + " " + cache.path() + "/ && touch " + cache / "done" + "\n" +
                               "fi\n";
    auto graphicsJob = [](JobFolder& job) {
        writeFile(job.dir / "Graphics/potential.job",
                  zq::test::readFile(std::string(ZQ_SIBLING_DATA) + "/water_potential.job"));
    };
    {
        JobFolder job("water");
        graphicsJob(job);
        const std::string engine = writeScript(job, "engine.sh", script);
        ASSERT_EQ(job.run("ZQGraf", "SOPT HF 3-21G", {"ZQ_PSI4=" + engine}), 0) << job.reason();
        ASSERT_TRUE(pathExists(job.dir / "Graphics/potential.cube"));
    }
    const HostileCase kCases[] = {
        {"NaN density", "ZQGraf", "sed -i '10s/^ *[-0-9.Ee+]*/ nan/' Dt.cube",
         "'Dt.cube' line 10: a value is not a finite number"},
        {"potential grid of 2000000000 points", "ZQGraf", "sed -i '4s/^ *[0-9]*/ 2000000000/' ESP.cube",
         "'ESP.cube' line 4: no usable cube header"},
        {"potential grid larger than the job's", "ZQGraf", "sed -i '4s/^ *[0-9]*/ 99999/' ESP.cube",
         "'ESP.cube' declares"},
        {"potential cube cut short", "ZQGraf", "sed -i '$d' ESP.cube", "fewer values than its grid has points"},
        {"200 MB potential cube", "ZQGraf", "truncate -s 200M ESP.cube", "'ESP.cube' holds 209715200 bytes"},
        {"orbital energy infinite", "ZQGraf", "sed -i '0,/Ene=/s/Ene=.*/Ene= inf/' ZQGraf.molden",
         "the orbital energy 'inf' is not a finite number"},
    };
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        JobFolder job("water");
        graphicsJob(job);
        const std::string engine = writeScript(job, "engine.sh", script + c.damage + "\n");
        long peak = 0;
        EXPECT_EQ(runMeasured(job, c.program, "SOPT HF 3-21G", {"ZQ_PSI4=" + engine}, &peak), 1);
        EXPECT_NE(job.reason().find(c.reason), std::string::npos) << job.reason();
        EXPECT_LT(peak, kPeakKib);
        for (const char* answer : {"density.cube", "potential.cube"})
            EXPECT_FALSE(pathExists(job.dir / ("Graphics/" + std::string(answer)))) << answer;
        EXPECT_FALSE(pathExists(job.dir / "Dt.cube")) << "psi4's scratch cubes are left";
    }
}

// Whatever the engine leaves running when it ends (a child in the background, one in a session of its own) is
// gone before the step reports: each writes its pid and waits, and no such process is alive once the step ended.
TEST(SiblingHostile, EngineLeftoversAreEndedBeforeTheStepReports) {
    const std::string script = std::string("b=\"${3%.in}\"\n") +
                               "sh -c 'echo $$ > bg.pid; exec sleep 600' &\n" +
                               "setsid sh -c 'echo $$ > session.pid; sh -c \"echo \\$\\$ > grandchild.pid; exec sleep 600\" & exec sleep 600' &\n" +
                               "while [ ! -s bg.pid ] || [ ! -s session.pid ] || [ ! -s grandchild.pid ]; do :; done\n" +
                               "printf '\\nZQ_ENERGY -75.585959743008\\nZQ_DIPOLE 0.0 0.0 -0.9\\n"
                               "ZQ_CHARGES -0.7 0.35 0.35\\n' > $b.dat\n" +
                               "cp " + ZQ_SIBLING_DATA + "/water_321g.molden $b.molden\n";
    JobFolder job("water");
    const std::string engine = writeScript(job, "engine.sh", script);
    ASSERT_EQ(job.run("ZQAbin", "SOPT HF 3-21G", {"ZQ_PSI4=" + engine}), 0) << job.reason();
    for (const char* name : {"bg.pid", "session.pid", "grandchild.pid"}) {
        SCOPED_TRACE(name);
        const pid_t pid = static_cast<pid_t>(std::stol(job.file(name)));
        ASSERT_GT(pid, 0);
        EXPECT_NE(::kill(pid, 0), 0) << "process " << pid << " outlived the step";
        EXPECT_EQ(errno, ESRCH);
    }
}

// A charge and multiplicity that do not fit the electrons are refused with a sentence before any engine starts.
TEST(SiblingHostile, ChargeAndMultiplicityMustFitTheElectrons) {
    const struct {
        const char* line;  // charge and multiplicity of water (10 electrons)
        const char* reason;
    } kCases[] = {
        {"0 2", "an even count needs an odd multiplicity"},
        {"1 1", "an odd count needs an even multiplicity"},
        {"0 13", "asks for more unpaired electrons than the 10"},
    };
    for (const auto& c : kCases)
        for (const char* program : {"ZQSemi", "ZQAbin"}) {
            SCOPED_TRACE(std::string(program) + " " + c.line);
            JobFolder job("water");
            writeFile(job.dir / "input", std::string("OPT\nwater\n") + c.line +
                                             "\nO 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\nH 0.0 -0.7572 -0.4692\nEND\n");
            const std::string engine = writeScript(job, "engine.sh", "touch " + job.dir / "engine_started" + "\n");
            EXPECT_EQ(job.run(program, "OPT PM3", {"ZQ_MOPAC=" + engine, "ZQ_PSI4=" + engine}), 1);
            EXPECT_NE(job.reason().find(c.reason), std::string::npos) << job.reason();
            EXPECT_NE(job.reason().find("set the charge or the multiplicity"), std::string::npos);
            EXPECT_FALSE(pathExists(job.dir / "engine_started"));
        }
}

}  // namespace
}  // namespace zq::sibling::test
