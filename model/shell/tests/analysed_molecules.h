// Analysed molecules in the shell's GUI tests: our auto analysis of a molecule read back from its fixture
// folder (tests/data/panel/<name>/), and the auto-analysis dialogs the main window runs, counted.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "core/molecule/molecule.h"
#include "core/storage/storage.h"
#include "model/analysis/analysis_thread.h"
#include "model/analysis/auto_submit.h"
#include "model/host/tests/host_fixture.h"

namespace zq::guitest {

// Our auto analysis of a molecule (its kept archive and property archive, tests/data/panel/<name>/) read
// into `m`, which then needs no analysis. `m` holds the analysis's atoms in its order.
inline void RetrieveAnalysis(CMolecule* m, const std::string& name) {
    // The analysis folder is read from a copy: opening a folder may leave marks in it.
    const std::string folder = (std::filesystem::path(TestHome().toStdString()) / (name + "_results")).string();
    std::filesystem::remove_all(folder);
    std::filesystem::copy(std::string(ZQ_SHELL_TEST_DATA) + "/panel/" + name, folder);
    CFileHandle handle;
    CMsgStack msgs;
    ASSERT_EQ(handle.Open(folder, "r", 0, msgs), 1);
    ASSERT_EQ(m->ModelRetrieveResults(handle, msgs), 1) << (msgs.GetSize() ? msgs.GetText(0) : "");
    ASSERT_FALSE(CAnalysisThread::NeedsAnalysis(m));
}

// Counts the auto-analysis dialogs the main window runs; while `cancel` is set it presses their Cancel.
class AnalysisDialogs : public QObject {
public:
    AnalysisDialogs() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<CAutoSubmit*>(QApplication::activeModalWidget());
            if (!dialog || dialog->property("counted").toBool()) return;
            dialog->setProperty("counted", true);
            ++count;
            if (cancel) QTest::mouseClick(dialog->m_pCancel, Qt::LeftButton);
        });
        timer_.start(10);
    }
    int count = 0;
    bool cancel = false;

private:
    QTimer timer_;
};

}  // namespace zq::guitest
