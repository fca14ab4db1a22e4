// The about box (name, version, build, installation folder, notice; the Video button shows the workspace's
// OpenGL format) and the tabbed About window over four help pages.
#pragma once

#include <QDialog>

class CHtmlView;
class QLabel;
class QPushButton;
class QTabWidget;

class CAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit CAboutBox(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    QLabel* m_pSplashIllustrationLabel;
    QLabel* m_pVersionLabel;
    QPushButton* m_pVideoButton;
    QPushButton* m_pOKButton;

private slots:
    void on_m_pOKButton_clicked() { accept(); }
    void OnVideo();
};

class CAboutQuorvelModel : public QDialog {
    Q_OBJECT
public:
    CAboutQuorvelModel(QWidget* parent, int tab);
    QTabWidget* m_pTabs;
    CHtmlView* m_pIntroduction;
    CHtmlView* m_pBindingEnergyHeatOfFormation;
    CHtmlView* m_pMolecularOrbitals;
    CHtmlView* m_pElectrostaticPotentialMaps;
    QPushButton* m_pClose;
};
