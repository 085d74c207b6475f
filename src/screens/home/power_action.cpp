#include "power_action.h"
#include "shared/QivCommon.h"
#include "shared/overlay.h"
#include "connection/connection.h"

void PowerAction::press(Connection &connection)
{
    if (connection.phase() == Connection::Phase::Fetching)
        return connection.cancelFetch();
    if (connection.working())
        return; // one operation at a time: no second request, no second core
    if (connection.isConnected())
        connection.closeVpn(); // the connection is off when it completes
    else
        connectRemembered(connection);
}

void PowerAction::connectRemembered(Connection &connection)
{
    const std::optional<QString> lineId = QivCommon::getStorage();
    if (!lineId) {
        Overlay::instance().showInfo(QStringLiteral("请先选择加速线路！"));
        return;
    }
    connection.connectLine(*lineId, connection.mode());
}
