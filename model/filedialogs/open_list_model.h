// The list of a folder's openable items in the open and save dialogs: each entry shown without its extension,
// with the whole entry as its tool tip.
#pragma once

#include <QStringListModel>

class COpenListModel : public QStringListModel {
    Q_OBJECT
public:
    explicit COpenListModel(QObject* parent = nullptr) : QStringListModel(parent) {}
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};
