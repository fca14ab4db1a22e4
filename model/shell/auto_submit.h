// The automatic analysis of a molecule shown in a view mode. The least form: the engine runs come with the
// analysis work, so the dialog starts nothing and a molecule needs an analysis while it has atoms and
// changed results.
#pragma once

#include <QDialog>

class CMolecule;

class CAnalysisThread {
public:
    static bool NeedsAnalysis(const CMolecule* m);
    static bool NeedsMOsAnalysis(const CMolecule* m) { return NeedsAnalysis(m); }
    static bool NeedsElpotMapAnalysis(const CMolecule* m) { return NeedsAnalysis(m); }
};

class CAutoSubmit : public QDialog {
    Q_OBJECT
public:
    CAutoSubmit(unsigned graphicsTaskMask, CMolecule* m, QWidget* parent);
    bool IsRunning() const { return false; }  // no analysis thread is started yet
};
