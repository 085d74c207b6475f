#pragma once
// Makes the home screen's states, and the connection it shows, known to QML.
#include "connection/connection.h"
#include "home/logo_bar_state.h"
#include "home/my_home_page_state.h"
#include "qmltypes.h"

#include <QtQml/qqmlregistration.h>

// The connection of the run, bound directly by whatever shows it.
struct VpnConnectionForeign
{
    Q_GADGET
    QML_FOREIGN(Connection)
    QML_NAMED_ELEMENT(VpnConnection)
    QML_SINGLETON
public:
    static Connection *create(QQmlEngine *, QJSEngine *) { return qmltypes::shared(Connection::instance()); }
};

struct MyHomePageStateForeign
{
    Q_GADGET
    QML_FOREIGN(MyHomePageState)
    QML_NAMED_ELEMENT(MyHomePageState)
};

struct LogoBarStateForeign
{
    Q_GADGET
    QML_FOREIGN(LogoBarState)
    QML_NAMED_ELEMENT(LogoBarState)
};
