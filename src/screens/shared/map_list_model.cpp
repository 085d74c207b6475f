/*
 * Serves a list of maps to a view, translating role numbers to map keys by their position in the
 * role list. setRows() compares the ids of old and new rows to choose between a full reset and
 * updates of single rows.
 */
#include "map_list_model.h"

#include <algorithm>

MapListModel::MapListModel(const QStringList &roles, const QString &idKey, QObject *parent)
    : QAbstractListModel(parent)
    , m_roles(roles)
    , m_idKey(idKey)
{
}

void MapListModel::setRows(const QVariantList &rows)
{
    const auto sameEntry = [this](const QVariant &a, const QVariant &b) {
        return a.toMap().value(m_idKey) == b.toMap().value(m_idKey);
    };
    // The sizes are compared first because std::equal reads as many old rows as there are new ones
    // and would run past the end of a shorter old list.
    if (rows.size() != m_rows.size() || !std::equal(rows.begin(), rows.end(), m_rows.begin(), sameEntry)) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i) == m_rows.at(i))
            continue;
        // The row is stored before the signal, since views read the new values back through
        // data().
        m_rows[i] = rows.at(i);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

int MapListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MapListModel::data(const QModelIndex &index, int role) const
{
    // Roles count up from Qt::UserRole, as in roleNames(): with the keys "id" and "name", UserRole
    // + 1 reads "name".
    const int key = role - Qt::UserRole;
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || key < 0 || key >= m_roles.size())
        return {};
    return m_rows.at(index.row()).toMap().value(m_roles.at(key));
}

QHash<int, QByteArray> MapListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + i, m_roles.at(i).toUtf8());
    return names;
}
