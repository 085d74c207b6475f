#include "my_home_page_state.h"
#include "utils/QivCommon.h"
#include "utils/constants.h"
#include "utils/dialogs.h"
#include "utils/http/http_utils.h"
#include "utils/log.h"
#include "utils/overlay.h"
#include "utils/url_launcher.h"
#include "vpn/core_launcher.h"
#include "vpn/system_proxy.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {
const QStringList kModes{QStringLiteral("智能代理"), QStringLiteral("全局代理")};

// SIGTERM where there are signals; true when it was delivered.
bool terminate(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return false;
#ifdef Q_OS_UNIX
    return ::kill(pid_t(process->processId()), SIGTERM) == 0;
#else
    process->terminate();
    return true;
#endif
}
}

MyHomePageState::MyHomePageState(QObject *parent)
    : ScreenState(parent)
{
    setSystemProxy(SystemProxy::create());
    connectLauncher();
}

CoreLauncher &MyHomePageState::launcher()
{
    static QPointer<CoreLauncher> shared;
    if (!shared)
        shared = new CoreLauncher(QCoreApplication::instance());
    return *shared;
}

void MyHomePageState::setSystemProxy(SystemProxy *proxy)
{
    if (proxy == m_systemProxy)
        return;
    delete m_systemProxy;
    m_systemProxy = proxy;
    proxy->setParent(this);
    connect(proxy, &SystemProxy::enableFinished, this, [this] {
        m_enabling = false;
        if (std::exchange(m_cleanAfterEnable, false))
            m_systemProxy->clean();
    });
}

void MyHomePageState::connectLauncher()
{
    CoreLauncher &l = launcher();
    connect(&l, &CoreLauncher::started, this, [this](QProcess *process) {
        if (std::exchange(m_stopWhenStarted, false)) {
            m_killed = process; // a disconnect came while it was being set up: it must not stay
            terminate(process);
            return;
        }
        if (!std::exchange(m_launching, false))
            return; // another home screen's core
        m_ssProcess = process;
        // Queued: the launcher reports the reason (exited) when the process finishes.
        connect(process, &QProcess::finished, this, [this, process] {
            if (process != m_killed)
                onLaunchEnded(m_exitReason);
        }, Qt::QueuedConnection);
    });
    connect(&l, &CoreLauncher::exited, this, [this](int, const QString &reason) { m_exitReason = reason; });
    // Queued: a launch can fail before executeV2RayCore returns, that is, before the success
    // step has set the flag and started the proxy command that the clean-up must follow.
    connect(&l, &CoreLauncher::launchFailed, this, [this](const QString &reason) {
        m_stopWhenStarted = false;
        if (std::exchange(m_launching, false))
            onLaunchEnded(reason);
    }, Qt::QueuedConnection);
}

void MyHomePageState::initState()
{
    ScreenState::initState();
    checkVersion();
}

void MyHomePageState::exitStep()
{
    if (!m_isConnected) {
        WindowManager::instance().destroy();
        return;
    }
    QPointer<MyHomePageState> self(this);
    closeVpn([self](bool ok) {
        if (ok && self)
            WindowManager::instance().destroy();
    });
}

void MyHomePageState::pressBtn()
{
    if (working())
        return; // one operation at a time: no second request, no second core
    if (m_isConnected) {
        QPointer<MyHomePageState> self(this);
        closeVpn([self](bool) {
            if (!self)
                return;
            self->m_isConnected = false;
            emit self->changed();
        });
        return;
    }
    getV2rayInfoAndOpen();
}

void MyHomePageState::getV2rayInfoAndOpen()
{
    const std::optional<QString> lineId = QivCommon::getStorage();
    if (!lineId) {
        Overlay::instance().showInfo(QStringLiteral("请先选择加速线路！"));
        return;
    }
    getV2rayConfig(*lineId, m_v2rayType);
}

void MyHomePageState::getV2rayConfig(const QString &lineId, qint64 mode)
{
    m_fetching = true;
    emit changed();
    Overlay::instance().showBusy(QStringLiteral("正在获取线路信息中..."));
    const QString path = QStringLiteral("//ssr-line/v2rayConfig/") + HttpUtils::segment(lineId) + u'/'
                         + QString::number(mode);
    HttpUtils::instance().get(path, this, [this](const BaseResponse &r) {
        m_fetching = false;
        Overlay::instance().dismiss();
        emit changed();
        QivCommon::dealRes(r, [this, r] {
            executeV2RayCore(r.data && r.data->isString() ? r.data->toString() : QString());
            if (!r.data || !r.data->isString())
                Log::line(QStringLiteral("The line's configuration is not a text"));
            enableSockProxy();
            m_isConnected = true;
            emit changed();
        });
    });
}

void MyHomePageState::executeV2RayCore(const QString &config)
{
    m_launching = true;
    m_killed = nullptr;
    if (config.isEmpty()) {
        // Queued like the launcher's own failures, so it is handled after the success step.
        QMetaObject::invokeMethod(this, [this] {
            if (std::exchange(m_launching, false))
                onLaunchEnded(QStringLiteral("the service sent no configuration"));
        }, Qt::QueuedConnection);
        return;
    }
    launcher().executeV2RayCore(config);
}

void MyHomePageState::enableSockProxy()
{
    m_enabling = true;
    m_systemProxy->enableSocks(QStringLiteral("127.0.0.1"), quint16(kSocksPort));
}

// The core did not start or stopped by itself while connected: the system proxy would point
// every application at a port where nothing listens, so switch it off and say why.
void MyHomePageState::onLaunchEnded(const QString &reason)
{
    if (!m_isConnected || m_disconnecting)
        return;
    if (m_enabling)
        m_cleanAfterEnable = true; // the enable step must not win the race
    else
        m_systemProxy->clean();
    m_isConnected = false;
    emit changed();
    Overlay::instance().showError(QStringLiteral("加速器核心已停止运行：") + reason);
}

void MyHomePageState::closeVpn(std::function<void(bool)> done)
{
    m_disconnecting = true;
    emit changed();
    Overlay::instance().showBusy(QStringLiteral("正在清除缓存..."));
    if (m_enabling)
        m_cleanAfterEnable = true;
    m_systemProxy->clean();
    QPointer<MyHomePageState> self(this);
    QTimer::singleShot(kDisconnectDelayMs, this, [self, done] {
        if (!self)
            return;
        self->m_killed = self->m_ssProcess.data();
        // a core still being set up is stopped as soon as it runs
        self->m_stopWhenStarted = std::exchange(self->m_launching, false);
        const bool delivered = terminate(self->m_ssProcess);
        Log::line(QStringLiteral("kill v2ray flag >>>>>>>>>>>>>>>>>>>>>")
                  + (delivered ? QStringLiteral("true") : QStringLiteral("false")));
        Overlay::instance().dismiss();
        self->m_disconnecting = false;
        emit self->changed();
        if (done)
            done(true);
    });
}

void MyHomePageState::selectV2rayTypeOptions()
{
    if (m_isConnected) {
        Overlay::instance().showInfo(QStringLiteral("请先关闭加速后切换模式"));
        return;
    }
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
        Overlay::instance().dismiss();
        if (!r.data || !r.data->isObject())
            return;
        const QJsonObject info = r.data->toObject();
        const QJsonValue version = info.value(u"version");
        if (!version.isString() || version.toString() == QLatin1String(kAppVersion))
            return;
        const QJsonValue filePath = info.value(u"filePath");
        Dialogs::instance().confirm(
            QStringLiteral("有新的版本，是否需要更新？"),
            [filePath] {
                if (filePath.isString())
                    UrlLauncher::open(filePath.toString());
                else
                    Log::line(QStringLiteral("The version answer has no download address"));
            },
            QStringLiteral("新版本更新"));
    });
}
