// The moving parts of the own file dialog's form: its name field, list and detail views and places side bar.
#pragma once

#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QTreeView>

class CQuorFileDialogLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CQuorFileDialogLineEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}
};

class CQuorFileDialogListView : public QListView {
    Q_OBJECT
public:
    explicit CQuorFileDialogListView(QWidget* parent = nullptr) : QListView(parent) {}
    QSize sizeHint() const override;
};

class CQuorFileDialogTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit CQuorFileDialogTreeView(QWidget* parent = nullptr) : QTreeView(parent) {}
    QSize sizeHint() const override;
};

// "Computer" (the drive list, an empty path), "Home", and with an installation folder its "Library" and
// "Tutorials"; each item's user-role data is its folder.
class CQuorFileDialogSideBar : public QListWidget {
    Q_OBJECT
public:
    explicit CQuorFileDialogSideBar(QWidget* parent = nullptr);
    // The places of a given installation folder (empty: none).
    CQuorFileDialogSideBar(QWidget* parent, const QString& installPath);
    QSize sizeHint() const override;
    // Selects the place whose folder is exactly `path`, else nothing.
    void selectPath(const QString& path);
};
