// The start page shown while no document is open: logo, prompt and a column of task buttons.
#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

// The page's form, built in code.
struct CStartPageClass {
    QFrame* m_pFrame = nullptr;
    QFrame* m_pButtonFrame = nullptr;
    QLabel* m_pLogo = nullptr;
    QLabel* m_pPrompt = nullptr;
    QLabel* m_pNotice = nullptr;
    QPushButton* m_pGettingStarted = nullptr;
    QPushButton* m_pTutorials = nullptr;
    QPushButton* m_pProblems = nullptr;
    QPushButton* m_pNew = nullptr;
    QPushButton* m_pOpen = nullptr;
    QPushButton* m_pAccessPDBOnline = nullptr;
    QPushButton* m_pAboutQuorvelModel = nullptr;
    QPushButton* m_pQuit = nullptr;
    void setupUi(QWidget* page);
};

class CStartPage : public QWidget {
    Q_OBJECT
public:
    explicit CStartPage(QWidget* parent);
    ~CStartPage() override;
    const CStartPageClass& Form() const { return ui_; }

private:
    CStartPageClass ui_;
};

// The line at the foot of the start page, formed once.
QString ProgramNotice();
