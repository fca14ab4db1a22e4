// The start-up chooser (New, Open, Tutorials, Problems, Continue, Access PDB Online, Quit or Cancel) and the
// web tutorial dialog.
#pragma once

#include <QDialog>

class CMolList;
class QAbstractButton;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CNewOpenTutorialsDialog : public QDialog {
    Q_OBJECT
public:
    // mode "Quit" (any case): no title bar and the last button answers 0; otherwise it answers 99.
    CNewOpenTutorialsDialog(CMolList* document, const QString& mode, QWidget* parent);
    ~CNewOpenTutorialsDialog() override;

    QPushButton* m_pTutorials;
    QPushButton* m_pProblems;
    QPushButton* m_pContinue;
    QPushButton* m_pNew;
    QPushButton* m_pOpen;
    QPushButton* m_pAccessPDBOnline;
    QPushButton* m_pQuitCancel;

private slots:
    void OnNewClicked() { done(1); }
    void OnOpenClicked() { done(2); }
    void OnTutorialsClicked() { done(3); }
    void OnWebTutorialsClicked() { done(4); }
    void OnProblemsClicked() { done(5); }
    void OnExamplesClicked() { done(6); }
    void OnContinueClicked() { done(7); }
    void OnAccessPDBOnlineClicked() { done(8); }
    void OnQuitClicked() { done(0); }
    void OnCancelClicked() { done(99); }
};

class CWebTutorialOpenDialog : public QDialog {
    Q_OBJECT
public:
    explicit CWebTutorialOpenDialog(QWidget* parent);
    ~CWebTutorialOpenDialog() override;
    QString GetUrl() const;  // as typed, blanks kept

    QLabel* m_pURLLabel;
    QLineEdit* m_pURLEdit;
    QDialogButtonBox* m_pButtonBox;

private slots:
    void OnButtonBoxClicked(QAbstractButton* button);
};
