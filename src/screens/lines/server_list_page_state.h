#pragma once
#include "entity/server_entity.h"
#include "shared/overlay.h"

#include <QList>
#include <QObject>
#include <QVariantList>

// State of the line list page: the lines of the latest answer, and the choice of one of them.
// Made when the page opens, destroyed when it closes (an answer arriving later is dropped).
class ServerListPageState : public QObject
{
    Q_OBJECT
    // One map per line for the cards: id, name, cipher, show, countText, flag (asset key or "").
    Q_PROPERTY(QVariantList cards READ cards NOTIFY linesChanged)
public:
    explicit ServerListPageState(QObject *parent = nullptr);

    const QList<ServerEntity> &lines() const { return m_lines; }
    QVariantList cards() const;

    // Starts loading the lines without waiting.
    Q_INVOKABLE void initState();
    // Loads the lines; only the answer to the latest call fills the list.
    Q_INVOKABLE void _getLines();
    // Makes lines()[index] the default line, announces it, closes the page and says so.
    Q_INVOKABLE void choose(int index);

signals:
    void linesChanged();

private:
    QList<ServerEntity> m_lines;
    quint64 m_serial = 0; // of the latest request
    BusyHold m_busy;
};
