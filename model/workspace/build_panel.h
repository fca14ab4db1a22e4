// The build panel: a framed display of the current choice (its picture, or a turnable 3-D view of a whole
// fragment) above the builder palette.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <string>

#include "model/workspace/gl_widget.h"

// Shows the builder's current choice above a palette and reports clicks on either to the owner.
// The palette's signals drive the display: a new icon goes straight to the icon page, and a
// changed fragment makes the panel choose the page and reload the 3-D preview. All the parts read
// the shared global builder, so its mode and choice must be set before the display is updated.
class CEntryBuild;
class QStackedWidget;

class CBuildPanelFragmentIcon : public QWidget {
    Q_OBJECT
public:
    explicit CBuildPanelFragmentIcon(QWidget* parent = nullptr);
    // The display stack has a fixed size policy, so this hint, equal to the 3-D page's, decides
    // its size.
    QSize sizeHint() const override { return QSize(180, 90); }
    QIcon* GetIcon() const { return m_pIcon; }

signals:
    void clicked();

public slots:
    void updateIcon(QIcon* icon = nullptr, QString text = QString());

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Borrowed and never deleted here; null until the first updateIcon.
    QIcon* m_pIcon = nullptr;  // the palette's
    QString m_Text;
};

class CBuildPanelFragment3D : public CGLWidget {
    Q_OBJECT
public:
    explicit CBuildPanelFragment3D(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(180, 90); }

signals:
    // Sent instead of clicked() when a press hits something in mode 5, as cycleOLEAttachment is in
    // mode 7. The label is empty if no link was found.
    void cycleSuperAttachment(std::string label);
    void cycleOLEAttachment(std::string label);

public slots:
    void cycleAttachment(std::string label);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class CBuildPanel : public QWidget {
    Q_OBJECT
public:
    explicit CBuildPanel(QWidget* parent = nullptr);
    void RefreshEntry();
    void UpdateFragmentView();

    CEntryBuild* GetEntryBuild() const { return m_pEntryBuild; }
    CBuildPanelFragmentIcon* GetFragmentIcon() const { return m_pFragmentIcon; }
    CBuildPanelFragment3D* GetFragment3D() const { return m_pFragment3D; }
    QStackedWidget* GetDisplayStack() const { return m_pDisplayStack; }

signals:
    void shown();
    void closed();
    void clicked();

public slots:
    void UpdateDisplayStack();

private slots:
    void clickedRelay();
    void cycleIconAttachment();
    void tabCurrentChanged(int index);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    CBuildPanelFragmentIcon* m_pFragmentIcon;
    CBuildPanelFragment3D* m_pFragment3D;
    QStackedWidget* m_pDisplayStack;
    CEntryBuild* m_pEntryBuild;
    QStackedWidget* m_pTabStack = nullptr;  // no tab pages are made: see tabCurrentChanged
};
