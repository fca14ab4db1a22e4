#include "model/shell/about_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/prefs.h"
#include "model/host/help_panel.h"
#include "model/host/utilities.h"
#include "model/workspace/gl_format_dialog.h"

namespace {
constexpr Qt::WindowFlags kDialogFlags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
constexpr int kHelpWindowWidth = 760, kHelpWindowHeight = 580;  // pixels: a help page's lines at a glance
}

CAboutBox::CAboutBox(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    setObjectName("AboutBoxClass");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("vboxLayout");
    layout->setContentsMargins(0, 0, 0, 0);
    m_pSplashIllustrationLabel = new QLabel;
    m_pSplashIllustrationLabel->setObjectName("m_pSplashIllustrationLabel");
    m_pSplashIllustrationLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_pVersionLabel = new QLabel(tr("Version 1.0"));
    m_pVersionLabel->setObjectName("m_pVersionLabel");
    m_pVersionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_pVersionLabel->setAlignment(Qt::AlignCenter);
    auto* row = new QWidget;
    row->setObjectName("widget");
    auto* buttons = new QHBoxLayout(row);
    buttons->setObjectName("hboxLayout");
    m_pVideoButton = new QPushButton(tr("Video"));
    m_pVideoButton->setObjectName("m_pVideoButton");
    m_pOKButton = new QPushButton(tr("OK"));
    m_pOKButton->setObjectName("m_pOKButton");
    buttons->addWidget(m_pVideoButton);
    buttons->addStretch();
    buttons->addWidget(m_pOKButton);
    layout->addWidget(m_pSplashIllustrationLabel);
    layout->addWidget(m_pVersionLabel);
    layout->addWidget(row);

    const QString product = StdStringToQString(miscPrefs.GetProductName());
    setWindowTitle(QCoreApplication::translate("AboutBoxClass", "About %1").arg(product));
    const QPixmap picture(":/images/QuorvelModelAboutBox.png");
    m_pSplashIllustrationLabel->setMinimumSize(picture.size());
    m_pSplashIllustrationLabel->setMaximumSize(picture.size());
    m_pSplashIllustrationLabel->setPixmap(picture);

    // The folder is shown as it is: Linux paths keep their "/".
    QString text = product + "\n";
    text += "Version " + StdStringToQString(miscPrefs.GetVersion()) + ", Build " +
            StdStringToQString(miscPrefs.GetBuild()) + "\n";
    text += QString(__DATE__) + "\n";
    text += "\nInstalled: " + InstallFolder() + "\n";
    text += "\nCopyright (c) Tessellarion. All rights reserved.\n"
            "This program is protected by copyright law and international treaties.\n\n";
    const Qt::KeyboardModifiers held = QApplication::keyboardModifiers();
    if (held.testFlag(Qt::ShiftModifier) && held.testFlag(Qt::ControlModifier))
        text += "\n\nDevelopment Staff:\nMara Linde\nJonas Okafor\nPriya Venkataraman\nTomas Brandt";
    m_pVersionLabel->setText(text);

    setMinimumSize(sizeHint());
    setMaximumSize(sizeHint());
    connect(m_pVideoButton, &QPushButton::clicked, this, &CAboutBox::OnVideo);
    QMetaObject::connectSlotsByName(this);
}

void CAboutBox::OnVideo() {
    CGLFormatDialog dialog(this, kDialogFlags);
    dialog.exec();
}

CAboutQuorvelModel::CAboutQuorvelModel(QWidget* parent, int tab) : QDialog(parent, kDialogFlags) {
    setObjectName("CAboutQuorvelModelClass");
    setWindowTitle(tr("About"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    m_pTabs = new QTabWidget;
    m_pTabs->setObjectName("m_pTabs");
    layout->addWidget(m_pTabs);
    auto* row = new QHBoxLayout;
    row->setObjectName("horizontalLayout");
    row->addStretch();
    m_pClose = new QPushButton(tr("Close"));
    m_pClose->setObjectName("m_pClose");
    row->addWidget(m_pClose);
    layout->addLayout(row);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::reject);

    const QString help = HelpFolder();
    struct Page {
        CHtmlView** view;
        const char *name, *file, *text;
    } pages[] = {{&m_pIntroduction, "m_pIntroduction", "/Introduction.htm", "Introduction"},
                 {&m_pBindingEnergyHeatOfFormation, "m_pBindingEnergyHeatOfFormation", "/EnergiesBEHOF.htm",
                  "Binding Energy / Heat of Formation"},
                 {&m_pMolecularOrbitals, "m_pMolecularOrbitals", "/MOs.htm", "Molecular Orbitals"},
                 {&m_pElectrostaticPotentialMaps, "m_pElectrostaticPotentialMaps", "/ElpotMaps.htm",
                  "Electrostatic Potential Maps"}};
    int i = 0;
    for (const Page& p : pages) {
        auto* page = new QWidget;
        page->setObjectName(i == 0 ? QString("tab") : QString("tab_%1").arg(i + 1));
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setObjectName(QString("verticalLayout_%1").arg(i + 2));
        *p.view = new CHtmlView;
        (*p.view)->setObjectName(p.name);
        pageLayout->addWidget(*p.view);
        m_pTabs->addTab(page, tr(p.text));
        ++i;
    }
    m_pIntroduction->SetKeepHistory(false);
    for (const Page& p : pages) (*p.view)->LoadLocalFile(help + p.file);
    m_pTabs->setCurrentIndex(tab);
    // Room to read a help page (the layout alone gives a window a few lines high), within the screen.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    resize(std::min(kHelpWindowWidth, area.width() * 9 / 10), std::min(kHelpWindowHeight, area.height() * 9 / 10));
}

#include "moc_about_box.cpp"  // the header's meta-object code, linked with this file
