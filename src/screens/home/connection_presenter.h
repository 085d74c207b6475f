#pragma once
#include "shared/overlay.h"
#include "connection/connection.h"

#include <QObject>

// The window's way of showing the connection: the busy indicator while it fetches a line's
// configuration or disconnects, a notice for each failure, and the service's refusal handled
// as every screen handles one (an expired session leads to the login screen). The connection
// only reports; this is one of the places that present it.
class ConnectionPresenter : public QObject
{
    Q_OBJECT
public:
    explicit ConnectionPresenter(Connection &connection, QObject *parent = nullptr);

private:
    Connection &m_connection;
    BusyHold m_busy;
};
