// The "Auto Analysis" dialog: starts the analysis thread when the molecule needs work, shows its steps,
// offers Continue after a failed step that may run again and turns Cancel into an abort.
#pragma once

#include <QDialog>
#include <memory>

#include "model/analysis/analysis_thread.h"

class CMolecule;
class QLabel;
class QPushButton;
class QTextBrowser;

class CAutoSubmit : public QDialog {
    Q_OBJECT
public:
    CAutoSubmit(unsigned graphicsTaskMask, CMolecule* m, QWidget* parent);
    ~CAutoSubmit() override;
    bool IsRunning() const { return running_; }

    QLabel* m_pStatusLabel = nullptr;
    QPushButton* m_pMoreOrLess = nullptr;
    QTextBrowser* m_pStatusMessages = nullptr;
    QPushButton* m_pContinue = nullptr;
    QPushButton* m_pCancel = nullptr;

signals:
    void Continue();
    void Abort();

public slots:
    void reject() override;
    void OnContinueClicked();
    void OnMoreOrLessClicked();
    void AnalysisThreadStatus(const QString& text);
    void AnalysisThreadStarted();
    void AnalysisThreadFinished();
    void AnalysisThreadMessage(const QString& text);
    void AnalysisThreadEnableContinue(bool on);

protected:
    bool event(QEvent* e) override;

private:
    void setupForm();
    void UpdateDetail();

    unsigned taskMask_;
    bool running_ = false;
    std::unique_ptr<CAnalysisThread> thread_;
};
