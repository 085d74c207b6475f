/*
 * With neither QML_SINGLETON nor create(), these are ordinary elements: each declaration in QML
 * constructs a state object of its own.
 */
#pragma once
// Makes the line states known to QML.
#include "lines/recent_connection_state.h"
#include "lines/server_list_page_state.h"

#include <QtQml/qqmlregistration.h>

struct ServerListPageStateForeign
{
    Q_GADGET
    QML_FOREIGN(ServerListPageState)
    QML_NAMED_ELEMENT(ServerListPageState)
};

struct RecentConnectionStateForeign
{
    Q_GADGET
    QML_FOREIGN(RecentConnectionState)
    QML_NAMED_ELEMENT(RecentConnectionState)
};
