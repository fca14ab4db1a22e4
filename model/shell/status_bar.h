// The main window's status bar: the focus molecule's status, its name and its point group.
#pragma once

#include <QStatusBar>

class QLabel;

class CStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit CStatusBar(QWidget* parent);
    ~CStatusBar() override;
    void SetStatusText(const QString& text);
    void SetNameText(const QString& text);
    void SetSymmetryText(const QString& text);
    QLabel* StatusLabel() const { return status_; }
    QLabel* NameLabel() const { return name_; }
    QLabel* SymmetryLabel() const { return symmetry_; }

private:
    QLabel* status_;
    QLabel* name_;
    QLabel* symmetry_;
};
