// The analysis thread: whether a molecule needs work, the export into the job folder, the step pipeline
// and the results read back.
#include "model/analysis/analysis_thread.h"

#include <zlib.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <vector>

#include "core/molecule/molecule.h"
#include "core/storage/storage.h"
#include "model/analysis/step_process.h"
#include "model/host/utilities.h"

namespace {

// Runs the analysis of one molecule on a worker thread: it exports the input into a private
// folder, runs the engine steps one after another as child processes, and reads the results back
// if the molecule's input is still the same. Between events the worker sleeps in its own event
// loop. Slots called from outside only set a flag and wake that loop, which then tests its
// condition again. The archive a step leaves is handed on as the next step's previous archive, so
// the order of steps and archive moves matters.
constexpr int kUnsetCharge = 32767;  // a CFraction's whole part when the formal charge is unset

// One row of the pipeline: what to run, whether the user may run it again after a failure, and
// what happens to the archive after success.
struct PipelineStep {
    const char* title;
    const char* step;
    const char* keywords;  // null: the thread's step keywords
    bool retry;
    enum Then { kCopy, kMarkCopy, kMergeMarkCopy, kMergeCopy, kRetrieve } then;
};
// The rows run from top to bottom, and kRetrieve must stay on the last one because it returns from
// the pipeline.
const PipelineStep kPipeline[] = {
    {"Initialize", "Start", nullptr, false, PipelineStep::kCopy},
    {"Mechanics Optimization", "Mechanics",
     "OPT MMFF94 EXTEND NO_PROPARC NO_NEG_HESS POSTSOLVENT=NONE FREQ AVOID_SYMTS", true, PipelineStep::kMarkCopy},
    {"Semiemp Optimization", "Semi-Empirical", "OPT PM3 DFUNCTION CONVERGE", true, PipelineStep::kMergeMarkCopy},
    {"HF/3-21G Energy", "Abinitio", nullptr, true, PipelineStep::kMergeCopy},
    {"Properties", "Property", nullptr, false, PipelineStep::kCopy},
    {"Prune Archive", "Prune", nullptr, false, PipelineStep::kRetrieve},
};

}  // namespace

// Without a dialog nothing is connected, and a step waiting after a failure ends only through a
// direct call of OnAbort or OnContinue, or through the destructor.
CAnalysisThread::CAnalysisThread(int taskMask, CMolecule* molecule, QObject* dialog)
    : keywords_("SOPT HF 3-21G"), taskMask_(taskMask), molecule_(molecule) {
    if (dialog) {
        connect(dialog, SIGNAL(Continue()), this, SLOT(OnContinue()));
        connect(dialog, SIGNAL(Abort()), this, SLOT(OnAbort()));
    }
}

// Qt does not allow a running QThread to be destroyed. The wait here ends because every waitUntil
// condition used by run and RunStep also gives way to abort_.
CAnalysisThread::~CAnalysisThread() {
    if (isRunning()) {
        OnAbort();
        wait();
    }
}

bool CAnalysisThread::NeedsAnalysis(const CMolecule* m) { return MoleculeNeedsAnalysis(m); }

bool CAnalysisThread::NeedsMOsAnalysis(const CMolecule* m) {
    return m && (NeedsAnalysis(m) || m->GetGraphics()->IsMOsPending());
}

bool CAnalysisThread::NeedsElpotMapAnalysis(const CMolecule* m) {
    return m && (NeedsAnalysis(m) || m->GetGraphics()->IsElpotMapPending());
}

// Masks 0 to 2 have a test of their own. Mask 3 always answers true, and run then skips each part
// that has nothing pending.
bool CAnalysisThread::HasWork(int taskMask, const CMolecule* m) {
    switch (taskMask) {
    case 0: return NeedsAnalysis(m);
    case 1: return NeedsMOsAnalysis(m);
    case 2: return NeedsElpotMapAnalysis(m);
    default: return true;
    }
}

// Prepare appends "/ZQ...", so trailing separators go: "/tmp/" becomes "/tmp", while a bare "/"
// becomes empty, which Prepare refuses.
QString CAnalysisThread::TempFolderRoot() {
    QString root = QDir::tempPath();
    while (root.endsWith('/') || root.endsWith('\\')) root.chop(1);
    return root;
}

bool CAnalysisThread::CleanFolder(const QString& folder) { return AnalysisFolder::Clean(QStringToStdString(folder)); }

// CRC-32 of the input text, written to memory; it is compared only with another value from this
// method to notice edits made during the run.
uint32_t CAnalysisThread::InputChecksum(const CMolecule* m) {
    CStream stream;
    stream.fopen();
    CMsgStack msgs;
    m->PutToQVInput(stream, msgs);
    if (stream.GetSize() < 0) return 0;
    const std::string& text = stream.GetString();
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

bool CAnalysisThread::PrepareFolder() {
    if (!folder_.Prepare(QStringToStdString(TempFolderRoot()), msgs_)) return false;
    folderText_ = StdStringToQString(folder_.Path());
    return true;
}

// Charge and multiplicity are settled first, so that the input file and the checksum describe the
// same molecule.
bool CAnalysisThread::ExportInput(CMolecule* m) {
    m->AutoSetChargeMultiplicity();
    CStream geometry;
    if (geometry.fopen(folder_.File("Geometry"), "w", msgs_)) {
        m->PutGeometryToStream(geometry);
        geometry.fclose(msgs_);
    }
    if (m->GetOutputFromStorage("Archive")) m->ExportToFile("Archive", folder_.File("archive"), msgs_);
    if (m->GetOutputFromStorage("PropertyArchive"))
        m->ExportToFile("PropertyArchive", folder_.File("proparc"), msgs_);

    // Atoms whose charge is unset but not naturally 0 go to the engine as neutral.
    std::vector<CCenter*> neutralised;
    {
        std::lock_guard<std::mutex> lock(m->GetMutex());
        for (size_t i = 0; i < m->NumberOfAtoms(); ++i) {
            CCenter* atom = m->GetAtom(i);
            // An atom with the unset mark and a default charge of 1 is written as 0 and
            // remembered; one whose default is 0 keeps its mark.
            if (atom->GetFormalCharge().numerator == kUnsetCharge && atom->GetDefaultFormalCharge() != 0) {
                atom->SetFormalCharge(CFraction(0, 1));
                neutralised.push_back(atom);
            }
        }
    }
    CStream input;
    if (input.fopen(folder_.File("input"), "w", msgs_)) {
        m->PutToQVInput(input, msgs_);
        input.fclose(msgs_);
    }
    {
        // The unset marks come back once the input is written, so the export leaves no made-up
        // charges in the user's molecule.
        std::lock_guard<std::mutex> lock(m->GetMutex());
        for (CCenter* atom : neutralised) atom->SetFormalCharge(CFraction(kUnsetCharge, 1));
    }
    CStream marker;
    if (marker.fopen(folder_.File("_quorvel"), "w", msgs_)) marker.fclose(msgs_);
    // Taken after the marks are restored, because retrieveResults computes its value from the
    // molecule in that state.
    checksum_ = InputChecksum(m);
    return true;
}

void CAnalysisThread::run() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        looping_ = true;
    }
    // Clears looping_ on every way out of run, under the mutex wake holds, so wake never reaches
    // for the dispatcher once the loop has ended.
    struct LoopEnd {
        CAnalysisThread* t;
        ~LoopEnd() {
            std::lock_guard<std::mutex> lock(t->wakeMutex_);
            t->looping_ = false;
        }
    } loopEnd{this};

    if (!HasWork(taskMask_, molecule_)) return;
    // A temporary folder the engines cannot be told of would fail every step with no reason given.
    const QString fault = CAnalysisProcess::JobPathFault(TempFolderRoot());
    if (!fault.isEmpty()) {
        emit Status("<b>Analysis:</b> Failed, check details below");
        emit Message(fault + " No step was run; choose a temporary folder (TMPDIR) without \"*\" and \"?\".");
        emit Beep();
        emit EnableContinue(false);
        waitUntil([this] { return abort_.load(); });
        return;
    }
    if (!PrepareFolder()) return;
    ExportInput(molecule_);
    // Created inside run so that the process belongs to this thread and its signals arrive through
    // this thread's event loop.
    process_ = std::make_unique<CAnalysisProcess>();
    CAnalysisProcess* p = process_.get();
    connect(p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), p,
            qOverload<>(&CAnalysisProcess::finished));
    connect(p, &QProcess::errorOccurred, p, &CAnalysisProcess::startError);
    connect(p, &QProcess::errorOccurred, p, [this](QProcess::ProcessError e) { stepError_ = e; });
    // Direct: the slots only wake this thread's loop, which needs no round trip through the GUI thread.
    connect(p, qOverload<>(&CAnalysisProcess::finished), this, &CAnalysisThread::OnAnalysisFinished,
            Qt::DirectConnection);
    connect(p, &CAnalysisProcess::startError, this, &CAnalysisThread::OnAnalysisError, Qt::DirectConnection);

    // Each part runs only if the earlier ones succeeded. With mask 2 and a finished archive, the
    // pipeline is skipped and only the potential map step runs.
    bool ok = !NeedsAnalysis(molecule_) || RunPipeline();
    if (ok && (taskMask_ & 1) && molecule_->GetGraphics()->IsMOsPending())
        ok = runGraphicsStep("HOMO/LUMO", &CGraphics::ExportPendingMOs);
    if (ok && (taskMask_ & 2) && molecule_->GetGraphics()->IsElpotMapPending())
        ok = runGraphicsStep("Potential Map", &CGraphics::ExportPendingElpotMap);
    // The import reads from the job folder, so it has to precede CleanFolder.
    if (ok) molecule_->GetGraphics()->ImportCompleted(folder_.File("Graphics"), "");
    process_.reset();  // in the thread it belongs to
    CleanFolder(folderText_);
}

// The member pointer picks which job files are written into "Graphics" before the step that works
// on them; a failed step cannot be repeated here.
bool CAnalysisThread::runGraphicsStep(const QString& title,
                                      bool (CGraphics::*exportJob)(const std::string&, CMsgStack&) const) {
    (molecule_->GetGraphics()->*exportJob)(folder_.File("Graphics"), msgs_);
    return RunStep(title, "Graphics", keywords_, false);
}

bool CAnalysisThread::RunPipeline() {
    for (const PipelineStep& s : kPipeline) {
        if (!RunStep(s.title, s.step, s.keywords ? QString(s.keywords) : keywords_, s.retry)) return false;
        switch (s.then) {
        // The cases fall through: merge, then mark, then copy. The merge needs the "fort.11" that
        // the copy replaces, and marking before copying puts the unfinished status into both
        // files.
        case PipelineStep::kMergeMarkCopy: folder_.MergeArchives(); [[fallthrough]];
        case PipelineStep::kMarkCopy: folder_.MarkArchiveUnfinished(); [[fallthrough]];
        case PipelineStep::kCopy: folder_.CopyArchiveToPrevious(); break;
        // No marking here, so the archive keeps the status it has after the merge.
        case PipelineStep::kMergeCopy:
            folder_.MergeArchives();
            folder_.CopyArchiveToPrevious();
            break;
        case PipelineStep::kRetrieve: return retrieveResults();
        }
    }
    return true;
}

// A changed molecule or a folder that is no molecule directory still returns true, so the graphics
// steps may follow; only a failed open returns false and stops the run.
bool CAnalysisThread::retrieveResults() {
    if (InputChecksum(molecule_) != checksum_) {
        emit Message("Molecule changed during the analysis; results were not read back.");
        return true;
    }
    CMsgStack msgs;  // read-back messages are not shown
    const std::string folder = folder_.Path();
    if (!CStorage::IsMoleculeDirectory(folder)) {
        msgs.Push(kLevelError, folder + " is not a molecule directory.", "AnalysisThread", __LINE__);
        return true;
    }
    CFileHandle handle;
    if (handle.Open(folder, "r", 0, msgs) != CFileHandle::kOpened) {
        msgs.Push(kLevelError, "Unable to open: " + folder, "AnalysisThread", __LINE__);
        return false;
    }
    molecule_->ModelRetrieveResults(handle, msgs);
    return true;
}

QString CAnalysisThread::stepFailure(const QString& title) const {
    // Exit statuses stop at 255; the engine's full code is then in "ret_code".
    int code = process_->exitCode();
    int stored = 0;
    const bool crashed = process_->exitStatus() == QProcess::CrashExit;
    // With exit code 255 and 1200 in "ret_code" the message shows 1200; with exit code 3 it stays
    // 3. After a crash a stored value of 0 is ignored and the signal number is shown.
    if (folder_.ReadReturnCode(stored) && (crashed ? stored != 0 : code == 255)) code = stored;
    return QString("%1 Failed with Error=%2").arg(title).arg(code);
}

// Returns true only when the step ended with success; each pass of the loop is one attempt at the
// same step.
bool CAnalysisThread::RunStep(const QString& title, const QString& step, const QString& keywords, bool retry) {
    emit Status(QString("<b>%1:</b> Running...").arg(title));
    emit Message(QString("Running %1").arg(title));
    continue_ = true;
    while (continue_) {
        // Cleared at the start of each attempt, so another pass needs a new OnContinue; after a
        // success the loop condition fails and the method returns true.
        continue_ = false;
        if (abort_) {  // an abort between steps counts as well
            emit Status(QString("<b>%1:</b> Aborted").arg(title));
            emit Message(QString("Aborted %1").arg(title));
            return false;
        }
        QFile::remove(folderText_ + "/ret_code");  // no earlier step's reason is read for this one
        // -1 stands for no error, since QProcess::FailedToStart is itself 0.
        stepError_ = -1;
        if (!process_->Start(step, folderText_, keywords)) return false;
        waitUntil([this] { return process_->state() == QProcess::NotRunning || abort_; });
        if (abort_) {
            if (process_->state() != QProcess::NotRunning) {
                // The wait has no time limit: the child must be gone before run removes the folder
                // it works in.
                process_->KillStep();
                process_->waitForFinished(-1);
            }
            emit Status(QString("<b>%1:</b> Aborted").arg(title));
            emit Message(QString("Aborted %1").arg(title));
            return false;
        }
        if (stepError_ == QProcess::FailedToStart) {
            emit EnableContinue(false);
            emit Status(QString("<b>%1:</b> Failed to start").arg(title));
            emit Message(QString("%1 Failed to start").arg(title));
            waitUntil([this] { return abort_.load(); });
            return false;
        }
        const bool crashed = process_->exitStatus() == QProcess::CrashExit;
        // A crash is ruled out first because exitCode then holds a signal number. Only the low 24
        // bits count, so 0x01000000 passes as success.
        if (!crashed && (process_->exitCode() & 0xFFFFFF) == 0) {
            emit Message(QString("Finished %1").arg(title));
            continue;
        }
        emit Status(QString("<b>%1:</b> Failed, check details below").arg(title));
        emit Message(stepFailure(title));
        QString reason = StdStringToQString(folder_.ReadReturnMessage());
        if (reason.isEmpty() && crashed)
            reason = QString("%1 was ended by signal %2").arg(title).arg(process_->exitCode());
        else if (reason.isEmpty())
            reason = QString("%1 gave no reason (its RETURN file \"ret_code\" holds none)").arg(title);
        emit Message(reason);
        emit Beep();
        emit EnableContinue(retry);
        if (!retry) {
            waitUntil([this] { return abort_.load(); });
            return false;
        }
        // If both flags are set, the attempt is prepared again, but the abort test at the top of
        // the loop ends it before anything starts.
        waitUntil([this] { return continue_ || abort_; });
        if (!continue_) {
            emit Message(QString("Abort %1").arg(title));
            return false;
        }
        emit Message(QString("Continuing %1").arg(title));
        // The repeated attempt receives the failed one's archive as its previous archive, marked
        // so that it does not pass for a finished result.
        folder_.MarkArchiveUnfinished();
        folder_.CopyArchiveToPrevious();
    }
    return true;
}

// The condition is tested before each sleep, so a flag set earlier is seen at once; a flag set
// during the sleep needs wake to be noticed.
void CAnalysisThread::waitUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Outside the loop a wake is dropped without loss, because callers set their flag first and
// waitUntil reads it before sleeping. The mutex keeps run from leaving the loop while the
// dispatcher is in use.
void CAnalysisThread::wake() {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    if (!looping_) return;
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(this)) d->wakeUp();
}

// Nothing is recorded here: the waiting condition reads the process state itself.
void CAnalysisThread::OnAnalysisFinished() { wake(); }
void CAnalysisThread::OnAnalysisError() { wake(); }

void CAnalysisThread::OnContinue() {
    continue_ = true;
    wake();
}

// The flag stays set for the rest of the run, so an abort that arrives between two steps stops the
// next one before it starts.
void CAnalysisThread::OnAbort() {
    abort_ = true;
    wake();
}

#include "moc_analysis_thread.cpp"  // the header's meta-object code, linked with this file
