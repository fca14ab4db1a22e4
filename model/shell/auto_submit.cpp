#include "model/shell/auto_submit.h"

#include "core/molecule.h"

bool CAnalysisThread::NeedsAnalysis(const CMolecule* m) {
    return m && m->NumberOfAtoms() > 0 && (m->GetModified() & kChangedResults);
}

CAutoSubmit::CAutoSubmit(unsigned, CMolecule*, QWidget* parent) : QDialog(parent) {}
