#pragma once
#include "utils/screen_state.h"

#include <QPointer>
#include <QProcess>
#include <functional>

class CoreLauncher;
class SystemProxy;
struct BaseResponse;

// State of the home screen: the connection controller. It owns whether the VPN is on, the proxy
// mode the next connect asks for, the running V2Ray core and the system-proxy handle. Lives as
// long as the home screen.
class MyHomePageState : public ScreenState
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
    Q_PROPERTY(qint64 v2rayType READ v2rayType NOTIFY changed)
    // A connect is fetching or a disconnect is running: the power button waits for it.
    Q_PROPERTY(bool working READ working NOTIFY changed)
public:
    static constexpr int kSocksPort = 10808;
    static constexpr int kDisconnectDelayMs = 1000;

    explicit MyHomePageState(QObject *parent = nullptr);

    bool isConnected() const { return m_isConnected; }
    qint64 v2rayType() const { return m_v2rayType; }
    bool working() const { return m_fetching || m_disconnecting; }
    QProcess *ssProcess() const { return m_ssProcess; }
    SystemProxy *systemProxy() const { return m_systemProxy; }

    void initState() override;

    Q_INVOKABLE void pressBtn();
    Q_INVOKABLE void selectV2rayTypeOptions();
    void getV2rayInfoAndOpen();
    void getV2rayConfig(const QString &lineId, qint64 mode);
    void executeV2RayCore(const QString &config);
    void enableSockProxy();
    // done(true) once the core was killed and the busy indicator dismissed.
    void closeVpn(std::function<void(bool ok)> done = {});
    void checkVersion();

    // The launcher of every home screen: a core started before a logout keeps running.
    static CoreLauncher &launcher();
    // Tests put a fake in place of the OS's proxy manager; the state takes ownership.
    void setSystemProxy(SystemProxy *proxy);

protected:
    void exitStep() override;

private:
    void connectLauncher();
    void onLaunchEnded(const QString &reason);

    bool m_isConnected = false;
    qint64 m_v2rayType = 1;
    QPointer<QProcess> m_ssProcess;
    SystemProxy *m_systemProxy = nullptr;

    bool m_fetching = false;
    bool m_disconnecting = false;
    bool m_launching = false; // between the configuration's arrival and the core's start
    bool m_stopWhenStarted = false;
    bool m_enabling = false;  // the proxy command still runs
    bool m_cleanAfterEnable = false;
    const QProcess *m_killed = nullptr; // the core a disconnect ended (compared, never used)
    QString m_exitReason;
};
