// The tab bar of open documents and the accessors through which the builder reaches them.
#pragma once

#include <QString>
#include <QTabBar>
#include <memory>
#include <string>
#include <vector>

#include "model/host/model_host.h"

class CMainWindow;
class CMolList;
class CQuorDoc;
class QPainter;
class QStyleOption;

// The program's single main window; null before it is constructed and after it is destroyed.
CMainWindow* GetMainWindow();
void SetMainWindow(CMainWindow* window);
// The main window's tab bar; null without a main window.
class CQuorSession* GetSession();

class CQuorSession : public QTabBar {
    Q_OBJECT
public:
    CQuorSession();
    ~CQuorSession() override;

    int size() const { return static_cast<int>(docs_.size()); }
    CQuorDoc* GetDocument(int i) const { return i >= 0 && i < size() ? docs_[i].get() : nullptr; }
    CQuorDoc* GetActiveDocument() const { return GetDocument(active_); }
    int GetActiveIndex() const { return active_; }

    int ActivateDocument(CQuorDoc* doc);
    void ActivateFirst();
    void ActivateLast();
    void ActivateNext();
    void ActivatePrevious();
    CQuorDoc* NewDocument();
    CQuorDoc* OpenMoleculeDocument(const std::string& base);
    bool OpenDocumentPath(std::string path);
    bool OpenMoleculePath(std::string path, bool readOnly);
    bool CloseAll();
    void DiscardActiveDocument();
    std::string MakeNewDocumentName(std::string name, std::string folder) const;
    bool IsPathOpen(const QString& path) const;
    bool IsFileOpen(const std::string& fullName) const;
    CQuorDoc* FindDocument(const std::string& fullName) const;
    void UpdateCommonScale();
    // A new or opened document fills the workspace at its own scale, whatever the others' zoom.
    void FitDocument(CQuorDoc* doc);
    void UpdateTabs();
    int GetTabState(int i) const;
    QString GetTabText(int i) const;
    // A slanted tab outline in the option's palette, its edges darker for the selected tab. The bar's tabs
    // are drawn by the style: nothing calls it.
    static void DrawTabShape(QWidget* widget, QPainter* painter, const QStyleOption* option, bool selected);

public slots:
    bool CloseFile(int index = -1);
    int SetActiveQuorDoc(int i);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    QSize tabSizeHint(int index) const override;

private:
    bool ActivateAfterClose();
    bool OpenPath(std::string path, bool document, bool readOnly, unsigned line);
    // The index of the document open at `path` by any spelling of it (a link, "..", "//"), else -1.
    int IndexOfPath(const QString& path) const;
    void Connect(bool on);

    std::vector<std::unique_ptr<CQuorDoc>> docs_;
    int active_ = -1;
};
