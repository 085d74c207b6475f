#pragma once
#include <QAbstractListModel>
#include <QStringList>
#include <QVariantList>

// Rows of maps for a view, one role per key. A new list whose rows are the same entries (same
// ids, same order) changes the rows in place, so the view keeps its delegates and only their
// bindings update; any other new list resets the view.
class MapListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    MapListModel(const QStringList &roles, const QString &idKey, QObject *parent = nullptr);

    void setRows(const QVariantList &rows);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QStringList m_roles;
    QString m_idKey;
    QVariantList m_rows;
};
