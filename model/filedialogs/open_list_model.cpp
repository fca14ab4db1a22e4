// The open dialog's item list.
#include "model/filedialogs/open_list_model.h"

QVariant COpenListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.model() != this) return QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return QStringListModel::data(index, role);
    const QString entry = QStringListModel::data(index, Qt::DisplayRole).toString();
    if (role == Qt::ToolTipRole) return entry;
    const int dot = entry.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? entry : entry.left(dot);
}

#include "moc_open_list_model.cpp"  // the header's meta-object code, linked with this file
