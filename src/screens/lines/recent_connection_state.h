#pragma once
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include "shared/map_list_model.h"
#include <optional>

// State of the recent-lines panel on the home screen: every line of the service as a card, the
// default line marked, and a one-click choice while the VPN is off. Lives as long as the home
// screen; learns of choices made elsewhere through LineSelectEvent.
class RecentConnectionState : public QObject
{
    Q_OBJECT
    // The home screen's connection flag, handed down: a change of line is refused while it is
    // set (the panel's look follows it too).
    Q_PROPERTY(bool isConnected READ isConnected WRITE setIsConnected NOTIFY changed)
    // Line entries (id, name, region, userCount, ssrAddress, status) with their JSON values.
    Q_PROPERTY(QVariantList serverList READ serverList NOTIFY changed)
    // Id text of the marked line; undefined while no line is chosen.
    Q_PROPERTY(QVariant selectedId READ selectedIdValue NOTIFY changed)
    // The cards (see cards()) for the strip: a new look or mark updates them in place.
    Q_PROPERTY(QAbstractItemModel *cardModel READ cardModel CONSTANT)
    // Index of the first marked card, -1 when none is marked; the strip scrolls it into view.
    Q_PROPERTY(int markedIndex READ markedIndex NOTIFY changed)
public:
    explicit RecentConnectionState(QObject *parent = nullptr);

    bool isConnected() const { return m_isConnected; }
    void setIsConnected(bool connected);
    QVariantList serverList() const;
    std::optional<QString> selectedId() const { return m_selectedId; }
    QVariant selectedIdValue() const { return m_selectedId ? QVariant(*m_selectedId) : QVariant(); }
    const QList<QJsonObject> &entries() const { return m_serverList; }

    // Per card: id, name, region, title ("name-region"), countText, abnormal, marked, flag.
    QVariantList cards() const;
    QAbstractItemModel *cardModel() { return &m_cardModel; }
    int markedIndex() const;

    // Loads the lines and the mark, then follows every LineSelectEvent.
    Q_INVOKABLE void initState();
    // Loads the lines; only the answer to the latest call fills the strip. The mark stays.
    Q_INVOKABLE void getServerList();
    // Marks the line stored under "defLineId", if any.
    void _getDefSelectLine();
    // A click on card index: refused while connected, otherwise marks and stores the line.
    Q_INVOKABLE void choose(int index);

    // The line entry of a line object, or nothing (with the reason) when it cannot be shown.
    static std::optional<QJsonObject> entryFromLine(const QJsonValue &line, QString *problem = nullptr);

signals:
    void changed();

private:
    bool m_isConnected = false;
    QList<QJsonObject> m_serverList;
    std::optional<QString> m_selectedId;
    MapListModel m_cardModel;
    quint64 m_serial = 0;
};
