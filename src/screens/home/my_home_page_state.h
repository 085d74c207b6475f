#pragma once
#include "shared/overlay.h"
#include "shared/screen_state.h"
#include "connection/connection.h"
#include "service/version_api.h"

#include <QProcess>
#include <functional>

class Connection;
class SystemProxy;

// State of the home screen: the controls of the connection and the proxy mode it asks for. The
// connection itself (core, system proxy, mode, whether it is on) belongs to the run, not to the
// screen: a home screen made after a re-login shows it as it is and can end it.
class MyHomePageState : public ScreenState
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
    Q_PROPERTY(qint64 v2rayType READ v2rayType NOTIFY changed)
public:
    explicit MyHomePageState(QObject *parent = nullptr);

    bool isConnected() const;
    // While a connection runs, the mode it was made with; otherwise the mode chosen here.
    qint64 v2rayType() const;
    QProcess *ssProcess() const;
    SystemProxy *systemProxy() const;

    void initState() override;

    Q_INVOKABLE void pressBtn();
    Q_INVOKABLE void selectV2rayTypeOptions();
    void getV2rayInfoAndOpen();
    void getV2rayConfig(const QString &lineId, qint64 mode);
    // done(true) once the core was killed and the busy indicator dismissed.
    void closeVpn(std::function<void(bool ok)> done = {});
    void checkVersion();
    // The version answer, whatever the service sent: a newer version asks to update.
    static void onVersion(const ServiceReply<VersionApi::Release> &reply);

protected:
    void exitStep() override;

private:
    Connection &m_connection;
    BusyHold m_busy;
};
