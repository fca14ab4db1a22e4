// The auto analysis of one molecule away from the GUI thread: the job folder, the engine steps one after
// another, the results read back, the folder removed.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/base/base.h"
#include "core/results/graphics.h"
#include "model/analysis/analysis_folder.h"

class CMolecule;
class CAnalysisProcess;

class CAnalysisThread : public QThread {
    Q_OBJECT
public:
    // Task masks: 0 the analysis, 1 also pending orbitals, 2 also a pending potential map.
    CAnalysisThread(int taskMask, CMolecule* molecule, QObject* dialog);
    ~CAnalysisThread() override;

    static bool NeedsAnalysis(const CMolecule* m);
    static bool NeedsMOsAnalysis(const CMolecule* m);
    static bool NeedsElpotMapAnalysis(const CMolecule* m);
    // Whether the mask asks for work on the molecule.
    static bool HasWork(int taskMask, const CMolecule* m);

    static QString TempFolderRoot();
    static bool CleanFolder(const QString& folder);
    // zlib's CRC-32 of the molecule's engine input; 0 when it cannot be written.
    static uint32_t InputChecksum(const CMolecule* m);

    bool PrepareFolder();
    bool ExportInput(CMolecule* m);
    bool RunPipeline();
    bool RunStep(const QString& title, const QString& step, const QString& keywords, bool retry);
    const QString& Folder() const { return folderText_; }
    // The messages of the folder set-up and of the export (no part of the builder shows them).
    const CMsgStack& Messages() const { return msgs_; }

signals:
    void Status(const QString& text);
    void Message(const QString& text);
    void EnableContinue(bool on);
    void Beep();

public slots:
    void OnAnalysisFinished();
    void OnAnalysisError();
    void OnContinue();
    void OnAbort();

protected:
    void run() override;

private:
    bool retrieveResults();
    bool runGraphicsStep(const QString& title, bool (CGraphics::*exportJob)(const std::string&, CMsgStack&) const);
    // Runs the thread's event loop until `done` holds; a wake-up that came before the wait is not lost.
    void waitUntil(const std::function<bool()>& done);
    void wake();
    QString stepFailure(const QString& title) const;

    const QString keywords_;
    std::unique_ptr<CAnalysisProcess> process_;
    int taskMask_;
    CMolecule* molecule_;
    AnalysisFolder folder_;
    QString folderText_;
    uint32_t checksum_ = 0;
    CMsgStack msgs_;
    std::atomic<bool> continue_{false};
    std::atomic<bool> abort_{false};
    std::mutex wakeMutex_;  // guards the event dispatcher while the loop may be ending
    bool looping_ = false;
    int stepError_ = -1;  // the process's error of the current step, -1 for none
};
