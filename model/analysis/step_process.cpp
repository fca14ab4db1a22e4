// The engine step process: the step table, "input.cur", the command line and the step's process group.
#include "model/analysis/step_process.h"

#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>

#include "core/base/base.h"
#include "model/host/utilities.h"

namespace {

// Turns a step name and a job folder into a running engine program. Start is the entry point: it
// turns away a folder that JobPathFault objects to, lets WriteInputCur put the step's keywords in
// front of the job's input, and launches the program only after both have passed. The step table
// serves ProgramFile alone, and ProgramPath builds on that. KillStep relies on the process group
// that setupChildProcess makes.
struct EngineStep {
    const char* name;
    const char* program;
};
const EngineStep kEngineSteps[] = {
    {"Start", "ZQStrt"},    {"Mechanics", "ZQMech"}, {"Semi-Empirical", "ZQSemi"}, {"Abinitio", "ZQAbin"},
    {"Property", "ZQProp"}, {"Graphics", "ZQGraf"},  {"Prune", "ZQPrune"},
};

// The blank is part of the test: "CH4 keywords" is a keyword line, and so is a bare "C" with its
// line feed.
bool isCommentLine(const QByteArray& line) {
    return line.size() >= 2 && (line[0] == 'C' || line[0] == 'c') && line[1] == ' ';
}

}  // namespace

CAnalysisProcess::CAnalysisProcess(QObject* parent) : QProcess(parent) {}
CAnalysisProcess::~CAnalysisProcess() = default;

QString CAnalysisProcess::InstallFolder() { return StdStringToQString(GetInstallPath()); }

QString CAnalysisProcess::ProgramFile(const QString& step) {
    for (const auto& s : kEngineSteps)
        if (step.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0) return QLatin1String(s.program);
    return step;
}

QString CAnalysisProcess::ProgramPath(const QString& step) {
    QString path = InstallFolder();
    const QString flavour = StdStringToQString(GetEngineFlavourFolder());
    if (!flavour.isEmpty()) path += "/" + flavour;
    return path + "/" + ProgramFile(step);
}

QStringList CAnalysisProcess::Arguments(const QString& folder) {
    QString first = "*PATH*" + folder + "/";
    first.replace(' ', '*');
    first += "?NAME?Model:Interactive Job";
    return {first, "-u", "-i", "input.cur", "-o", "output"};
}

QString CAnalysisProcess::JobPathFault(const QString& folder) {
    if (folder.contains('*'))
        return QString("The folder \"%1\" holds \"*\", which the engines read as a blank in a job path.").arg(folder);
    if (folder.contains('?'))
        return QString("The folder \"%1\" holds \"?\", which ends a job path on the engines' command line.").arg(folder);
    return QString();
}

bool CAnalysisProcess::WriteInputCur(const QString& folder, const QString& keywords) {
    QFile in(folder + "/input");
    if (!in.open(QIODevice::ReadOnly)) return false;
    // Whole lines are judged, however long: a long comment's tail is no keyword line.
    bool skipping = true;
    QByteArray rest;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        if (skipping) {
            if (!isCommentLine(line)) skipping = false;  // the job's own keyword line, dropped too
            continue;
        }
        rest += line;
    }
    // A read error must not pass for the end of the input, or a shortened job would be written.
    if (in.error() != QFileDevice::NoError) return false;
    // QSaveFile replaces "input.cur" only on commit, which also fails after a failed write; the
    // two writes below therefore go unchecked.
    QSaveFile out(folder + "/input.cur");
    if (!out.open(QIODevice::WriteOnly)) return false;
    QByteArray head = keywords.toUtf8();
    // Even empty keywords take up a line, so the title stays on the second one.
    if (head.isEmpty() || (!head.endsWith('\n') && !head.endsWith('\r'))) head += '\n';
    out.write(head);
    out.write(rest);
    return out.commit();
}

bool CAnalysisProcess::Start(const QString& step, const QString& folder, const QString& keywords) {
    if (!JobPathFault(folder).isEmpty() || !WriteInputCur(folder, keywords)) return false;
    setProcessChannelMode(QProcess::ForwardedChannels);
    setWorkingDirectory(folder);
    start(ProgramPath(step), Arguments(folder), QIODevice::ReadWrite);
    // True means the start was requested; a program that cannot be launched is reported later by
    // QProcess.
    return true;
}

void CAnalysisProcess::setupChildProcess() {
    // A session of its own: an abort ends the engine's own children with it.
    ::setsid();
}

void CAnalysisProcess::KillStep() {
    const qint64 pid = processId();
    // The negative id addresses the whole group. Without the test, a pid of 0 would signal the
    // caller's own group.
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    // Reaches a child that has not yet called setsid and so has no group of its own.
    kill();
}

#include "moc_step_process.cpp"  // the header's meta-object code, linked with this file
