/*
 * Connects the home screen's power button, mode picker, version check and exit to the shared
 * Connection, which holds the state of the run. The screen itself keeps only the mode for the next
 * connect, and passes the Connection's change signal on as its own. A press cancels a fetch, is
 * ignored during other work, disconnects, or starts a connect with the stored line.
 */
#include "my_home_page_state.h"
#include "utils/QivCommon.h"
#include "utils/constants.h"
#include "utils/dialogs.h"
#include "utils/http/http_utils.h"
#include "utils/log.h"
#include "utils/overlay.h"
#include "utils/url_launcher.h"
#include "vpn/connection.h"

#include <QJsonObject>

namespace {
// The order is significant: the mode is the position in this list plus one, so the first entry is
// mode 1 and the second mode 2.
const QStringList kModes{QStringLiteral("智能代理"), QStringLiteral("全局代理")};
}

MyHomePageState::MyHomePageState(QObject *parent)
    : ScreenState(parent)
    , m_connection(Connection::instance())
{
    // With this screen as the receiver, Qt drops the link when the screen is destroyed, while the
    // shared connection carries on.
    connect(&m_connection, &Connection::changed, this, &MyHomePageState::changed);
    // A screen made over a running connection (after a re-login) keeps its mode once it ends.
    if (connectionRuns())
        m_v2rayType = m_connection.mode();
}

bool MyHomePageState::connectionRuns() const
{
    // Stopping and Failing count as well, because the mode still belongs to the run until its
    // clean-up is over.
    switch (m_connection.state()) {
    case Connection::State::Fetching:
    case Connection::State::Starting:
    case Connection::State::On:
    case Connection::State::Stopping:
    case Connection::State::Failing:
        return true;
    default:
        return false;
    }
}

qint64 MyHomePageState::v2rayType() const
{
    // A mode picked during a run is kept in m_v2rayType but shows only once the run has ended.
    return connectionRuns() ? m_connection.mode() : m_v2rayType;
}

bool MyHomePageState::isConnected() const
{
    return m_connection.isConnected();
}

bool MyHomePageState::working() const
{
    return m_connection.working();
}

bool MyHomePageState::fetching() const
{
    return m_connection.state() == Connection::State::Fetching;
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
    if (!isConnected() || working()) {
        WindowManager::instance().destroy();
        return;
    }
    // The window stays open until the disconnect reports success; on failure it is not destroyed.
    // The callback captures nothing, so it does not depend on this screen still existing.
    closeVpn([](bool ok) {
        if (ok)
            WindowManager::instance().destroy();
    });
}

void MyHomePageState::pressBtn()
{
    // Tested before working(), which would swallow the press if a fetch counts as work, leaving no
    // way to cancel.
    if (fetching())
        return m_connection.cancelFetch();
    if (working())
        return; // one operation at a time: no second request, no second core
    if (isConnected())
        closeVpn(); // the connection is off when it completes
    else
        getV2rayInfoAndOpen();
}

void MyHomePageState::getV2rayInfoAndOpen()
{
    const std::optional<QString> lineId = QivCommon::getStorage();
    // Without a stored line nothing is started; the user is only told to choose one.
    if (!lineId) {
        Overlay::instance().showInfo(QStringLiteral("请先选择加速线路！"));
        return;
    }
    getV2rayConfig(*lineId, m_v2rayType);
}

void MyHomePageState::getV2rayConfig(const QString &lineId, qint64 mode)
{
    m_connection.connectLine(lineId, mode);
}

void MyHomePageState::executeV2RayCore(const QString &config)
{
    m_connection.executeV2RayCore(config);
}

void MyHomePageState::enableSockProxy()
{
    m_connection.enableSockProxy();
}

void MyHomePageState::closeVpn(std::function<void(bool)> done)
{
    m_connection.closeVpn(std::move(done));
}

void MyHomePageState::selectV2rayTypeOptions()
{
    // Only an established connection blocks the switch. During a fetch the sheet still opens, and
    // the choice applies to the next connect.
    if (isConnected()) {
        Overlay::instance().showInfo(QStringLiteral("请先关闭加速后切换模式"));
        return;
    }
    // The sheet may be answered after the screen is gone, so the callback holds a guarded pointer
    // and checks it before writing.
    QPointer<MyHomePageState> self(this);
    Dialogs::instance().actionSheet(QStringLiteral("请选择加速类型"), kModes, [self](int index) {
        if (!self)
            return;
        self->m_v2rayType = index + 1;
        emit self->changed();
    });
}

void MyHomePageState::checkVersion()
{
    Overlay::instance().showBusy(QStringLiteral("正在检查版本信息..."));
    HttpUtils::instance().get(QStringLiteral("/app/version"), this, [](const BaseResponse &r) {
        // Dismissed before the answer is examined, since onVersion has several early returns and
        // the indicator has to go in each case.
        Overlay::instance().dismissBusy();
        onVersion(r);
    });
}

void MyHomePageState::onVersion(const BaseResponse &r)
{
    if (!r.data || !r.data->isObject())
        return;
    const QJsonObject info = r.data->toObject();
    const QJsonValue version = info.value(u"version");
    // Versions are compared for equality, not order: any text other than the running version
    // raises the question, while a missing or non-text version stays silent.
    if (!version.isString() || version.toString() == QLatin1String(kAppVersion))
        return;
    // Copied into the callback, which can run after info is gone. Its type is checked only once
    // the user agrees, so a missing address does not suppress the question and ends as a log line.
    const QJsonValue filePath = info.value(u"filePath");
    Dialogs::instance().confirm(
        QStringLiteral("有新的版本，是否需要更新？"),
        [filePath] {
            if (filePath.isString())
                UrlLauncher::openOrOffer(filePath.toString());
            else
                Log::line(QStringLiteral("The version answer has no download address"));
        },
        QStringLiteral("新版本更新"));
}
