#include "my_home_page_state.h"
#include "power_action.h"
#include "shared/QivCommon.h"
#include "base/constants.h"
#include "shared/dialogs.h"
#include "base/log.h"
#include "shared/overlay.h"
#include "shared/url_launcher.h"
#include "connection/connection.h"


namespace {
const QStringList kModes{QStringLiteral("智能代理"), QStringLiteral("全局代理")};
}

MyHomePageState::MyHomePageState(QObject *parent)
    : ScreenState(parent)
    , m_connection(Connection::instance())
{
    connect(&m_connection, &Connection::changed, this, &MyHomePageState::changed);
    // A new home screen asks for the smart mode. One made over a running connection (after a
    // re-login) shows that connection's mode while it runs; once it has ended, the smart mode.
    if (m_connection.setMode(1))
        return;
    auto *untilOff = new QObject(this);
    connect(&m_connection, &Connection::transitioned, untilOff, [this, untilOff](Connection::State, Connection::State to) {
        if (to != Connection::State::Off)
            return;
        m_connection.setMode(1);
        untilOff->deleteLater();
    });
}

qint64 MyHomePageState::v2rayType() const
{
    return m_connection.mode();
}

bool MyHomePageState::isConnected() const
{
    return m_connection.isConnected();
}

QProcess *MyHomePageState::ssProcess() const
{
    return m_connection.core();
}

SystemProxy *MyHomePageState::systemProxy() const
{
    return m_connection.systemProxy();
}

void MyHomePageState::initState()
{
    ScreenState::initState();
    checkVersion();
}

void MyHomePageState::exitStep()
{
    // Whatever is under way otherwise (a fetch, a disconnect, a failure being cleaned up), the
    // end of the run finishes it.
    if (!isConnected() || m_connection.working()) {
        WindowManager::instance().destroy();
        return;
    }
    closeVpn([](bool ok) {
        if (ok)
            WindowManager::instance().destroy();
    });
}

void MyHomePageState::pressBtn()
{
    PowerAction::press(m_connection);
}

void MyHomePageState::getV2rayInfoAndOpen()
{
    PowerAction::connectRemembered(m_connection);
}

void MyHomePageState::getV2rayConfig(const QString &lineId, qint64 mode)
{
    m_connection.connectLine(lineId, mode);
}

void MyHomePageState::closeVpn(std::function<void(bool)> done)
{
    m_connection.closeVpn(std::move(done));
}

void MyHomePageState::selectV2rayTypeOptions()
{
    if (isConnected()) {
        Overlay::instance().showInfo(QStringLiteral("请先关闭加速后切换模式"));
        return;
    }
    QPointer<MyHomePageState> self(this);
    Dialogs::instance().actionSheet(QStringLiteral("请选择加速类型"), kModes, [self](int index) {
        if (!self)
            return;
        self->m_connection.setMode(index + 1);
    });
}

void MyHomePageState::checkVersion()
{
    m_busy.show(QStringLiteral("正在检查版本信息..."));
    VersionApi::latest(this, [this](const ServiceReply<VersionApi::Release> &r) {
        m_busy.release();
        onVersion(r);
    });
}

void MyHomePageState::onVersion(const ServiceReply<VersionApi::Release> &reply)
{
    if (!reply.ok() || reply.value().version == QLatin1String(kAppVersion))
        return;
    Dialogs::instance().confirm(
        QStringLiteral("有新的版本，是否需要更新？"),
        [filePath = reply.value().downloadUrl] {
            if (filePath)
                UrlLauncher::open(*filePath); // the log says when the system cannot open it
            else
                Log::line(QStringLiteral("The version answer has no download address"));
        },
        QStringLiteral("新版本更新"));
}
