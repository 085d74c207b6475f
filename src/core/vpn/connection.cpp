/*
 * Takes one connection from the request for a line's configuration to a running core with the
 * system proxy pointing at it, and takes both down again. m_state tells where the run stands;
 * m_proxyPhase follows the proxy separately, because its steps can outlast a state. Core launch
 * and proxy step run side by side, and maybeOn() goes to On once both have succeeded. Answers may
 * arrive after the run has moved on, so handlers look at m_state before changing it. m_record is
 * saved along the way, so that recover() can undo in the next run what this one left behind.
 */
#include "connection.h"

#include "utils/QivCommon.h"
#include "utils/http/http_utils.h"
#include "utils/log.h"
#include "utils/overlay.h"
#include "vpn/config_check.h"
#include "vpn/core_launcher.h"
#include "vpn/system_proxy.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpSocket>

namespace {
constexpr int kProbeEveryMs = 100;

QPointer<Connection> &current()
{
    static QPointer<Connection> connection;
    return connection;
}
}

Connection::Connection(SystemProxy *proxy, QObject *parent)
    : QObject(parent)
    , m_proxy(proxy ? proxy : SystemProxy::create())
    , m_launcher(new CoreLauncher(this))
{
    current() = this; // the latest made: the application's one, or a test's
    // A proxy passed in changes owner here: it is deleted with this object, not by the caller.
    m_proxy->setParent(this);
    connect(m_proxy, &SystemProxy::enableFinished, this, &Connection::onEnableFinished);
    connect(m_proxy, &SystemProxy::cleanFinished, this, &Connection::onCleanFinished);
    connect(m_proxy, &SystemProxy::blanking, this, [this](const QVariantMap &values) {
        m_record.blanked = values;
        saveRecord(); // before anything is blanked: a crash must not lose the user's values
    });

    connect(m_launcher, &CoreLauncher::started, this, &Connection::onCoreStarted);
    connect(m_launcher, &CoreLauncher::launchFailed, this, &Connection::fail);
    connect(m_launcher, &CoreLauncher::exited, this,
            [this](int, const QString &notice, const QString &detail) { fail(notice, detail); });

    m_probe.setInterval(kProbeEveryMs);
    m_probe.callOnTimeout(this, &Connection::probeListener);
    m_disconnectDelay.setSingleShot(true);
    m_disconnectDelay.setTimerType(Qt::PreciseTimer); // a coarse one may fire 5 % early
    m_disconnectDelay.callOnTimeout(this, [this] {
        if (m_state != State::Stopping)
            return; // the run is ending and took over
        const bool delivered = m_launcher->stop();
        Log::line(QStringLiteral("kill v2ray flag >>>>>>>>>>>>>>>>>>>>>")
                  + (delivered ? QStringLiteral("true") : QStringLiteral("false")));
        Overlay::instance().dismissBusy();
        // Off does not wait for the core to be gone. If connectLine() runs before stopAll()
        // answers, the state has left Off by then and maybeForget() leaves the new run's record
        // alone.
        setState(State::Off);
        m_launcher->stopAll([this] { maybeForget(); });
        if (auto done = std::exchange(m_disconnectDone, {}))
            done(true);
    });
}

Connection::~Connection()
{
    // A later Connection may have taken the place already; clearing it then would make instance()
    // create another.
    if (current() == this)
        current() = nullptr;
}

Connection &Connection::instance()
{
    if (!current())
        new Connection(nullptr, QCoreApplication::instance());
    return *current();
}

bool Connection::isConnected() const
{
    return m_state == State::Starting || m_state == State::On || m_state == State::Stopping;
}

// These are exactly the states in which closeVpn() answers false, so the two lists have to change
// together. Starting is not among them: a launch can be broken off.
bool Connection::working() const
{
    return m_state == State::Fetching || m_state == State::Stopping || m_state == State::Failing
           || m_state == State::Recovering || m_state == State::Ending;
}

QProcess *Connection::core() const
{
    return m_launcher->current();
}

void Connection::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit changed();
}

void Connection::connectLine(const QString &lineId, qint64 mode)
{
    if (m_state != State::Off)
        return; // one connection at a time
    setState(State::Fetching);
    Overlay::instance().showBusy(QStringLiteral("正在获取线路信息中..."));
    const QString path = QStringLiteral("//ssr-line/v2rayConfig/") + HttpUtils::segment(lineId) + u'/'
                         + QString::number(mode);
    HttpUtils::instance().get(path, this, [this](const BaseResponse &r) {
        Overlay::instance().dismissBusy();
        if (m_state != State::Fetching)
            return; // the run is ending
        QivCommon::dealRes(r, [this, r] {
            if (r.data && r.data->isString())
                return begin(r.data->toString());
            Log::line(QStringLiteral("The line's configuration is not a text"));
            begin(std::nullopt);
        });
        // dealRes() runs the success step before it returns and only for status 200, so Fetching
        // here means begin() was not reached. After a 500, say, the state goes back to Off;
        // otherwise connectLine() would turn down every later attempt.
        if (m_state == State::Fetching)
            setState(State::Off);
    });
}

// The configuration is in: the launch and the proxy start side by side and the screen turns to
// the connected look at once; the connection is on once the core answers and the proxy is set.
void Connection::begin(const std::optional<QString> &config)
{
    m_listening = false;
    m_proxyOk = false;
    // Saved before the launch and the proxy step, so a crash from here on leaves recover()
    // something to work from. The 0 stands for a PID not known yet; onCoreStarted() fills it in.
    m_record = ConnectionRecord{true, 0, m_launcher->corePath(), {}};
    saveRecord();
    executeV2RayCore(config);
    enableSockProxy();
    setState(State::Starting);
}

void Connection::executeV2RayCore(const std::optional<QString> &config)
{
    std::optional<ConfigCheck::Refusal> refusal;
    ConfigCheck::Reviewed reviewed;
    if (!config || config->isEmpty())
        refusal = {QStringLiteral("服务器未返回线路配置"), QStringLiteral("the service sent no configuration")};
    else if (auto review = ConfigCheck::review(*config); auto *refused = std::get_if<ConfigCheck::Refusal>(&review))
        refusal = *refused;
    else
        reviewed = std::get<ConfigCheck::Reviewed>(std::move(review));
    // begin() sets Starting only after this method returns, and fail() ignores Fetching: called
    // directly, the refusal would be lost and the state would stay at Starting.
    if (refusal) {
        // After the success step, like every other launch failure.
        QTimer::singleShot(0, this, [this, refusal] { fail(refusal->notice, refusal->detail); });
        return;
    }
    for (const QString &change : reviewed.changes)
        Log::line(QStringLiteral("The line's configuration: ") + change);
    m_launcher->executeV2RayCore(reviewed.config, m_socksPort);
}

void Connection::enableSockProxy()
{
    m_proxyOk = false;
    if (m_proxyPhase == ProxyPhase::Cleaning) {
        m_enableQueued = true; // the last disconnect's clean-up is still at work
        return;
    }
    // A clean-up left queued by the last disconnect is called off, or onEnableFinished() would
    // take down the proxy this run needs.
    m_cleanQueued = false;
    m_proxyPhase = ProxyPhase::Enabling;
    m_proxy->enableSocks(QStringLiteral("127.0.0.1"), m_socksPort);
}

void Connection::onCoreStarted(QProcess *process)
{
    // Recorded before the state is looked at: a core that comes up during a disconnect must also
    // be found by recover() after a crash.
    m_record.corePid = process->processId();
    saveRecord();
    if (m_state != State::Starting)
        return;
    // The first probe goes out at once, the rest on the timer. Were the limit 5000 ms, 5000 / 100
    // gives 50 probes, the last at about 4900 ms, and the tick at 5000 finds none left and fails.
    m_probesLeft = kListenerWithinMs / kProbeEveryMs;
    m_probe.start();
    probeListener();
}

// The core's own word that it started says nothing about the listener the configuration
// asked for: only a connection to it does.
void Connection::probeListener()
{
    if (m_probesLeft <= 0) {
        m_probe.stop();
        return fail(QStringLiteral("加速器核心未在端口 %1 上响应").arg(m_socksPort),
                    QStringLiteral("nothing answers on 127.0.0.1:%1 %2 ms after the core started")
                        .arg(m_socksPort)
                        .arg(kListenerWithinMs));
    }
    --m_probesLeft;
    auto *socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy); // not through the system proxy we are setting
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        socket->abort();
        socket->deleteLater();
        // Probes can overlap when an attempt takes longer than the interval. The first to connect
        // stops the timer, so later ones end here, as do those that connect after a disconnect or
        // failure.
        if (m_state != State::Starting || m_listening || !m_probe.isActive())
            return;
        m_probe.stop();
        m_listening = true;
        maybeOn();
    });
    connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    socket->connectToHost(QHostAddress::LocalHost, m_socksPort);
}

// Called from both sides, the listener's and the proxy's; whichever succeeds last makes the
// switch.
void Connection::maybeOn()
{
    if (m_state == State::Starting && m_listening && m_proxyOk) {
        Log::line(QStringLiteral("Connected: the core answers on 127.0.0.1:%1 and the system proxy points at it").arg(m_socksPort));
        setState(State::On);
    }
}

// The core did not start, stopped by itself, does not answer, or the proxy could not be set:
// the system proxy would point every application at nothing, so take it all down and say why.
void Connection::fail(const QString &notice, const QString &detail)
{
    if (m_state != State::Starting && m_state != State::On)
        return;
    Log::line(QStringLiteral("Connection failed: ") + detail);
    m_probe.stop();
    // Set before the teardown, so that the core's exit or a second error during it returns at the
    // top.
    setState(State::Failing);
    Overlay::instance().showError(notice);
    settle([this] {
        if (m_state != State::Failing)
            return;
        setState(State::Off);
        maybeForget();
    });
}

void Connection::closeVpn(std::function<void(bool)> done)
{
    if (m_state != State::Starting && m_state != State::On && m_state != State::Off) {
        if (done)
            done(false);
        return;
    }
    m_probe.stop();
    setState(State::Stopping);
    Overlay::instance().showBusy(QStringLiteral("正在清除缓存..."));
    cleanProxy();
    // Counted from the start of the clean-up; the core goes then, finished or not.
    m_disconnectDone = std::move(done);
    m_disconnectDelay.start(kDisconnectDelayMs);
}

// Never starts a clean-up over a running proxy step: a running enable is waited for, a running
// clean-up is joined, and only an applied proxy starts a new one. With nothing applied, cleaned
// runs before this returns, which settle() has to allow for.
void Connection::cleanProxy(std::function<void()> cleaned)
{
    if (cleaned)
        m_cleanWaiters.append(std::move(cleaned));
    // The latest wish wins: an enable still waiting for a clean-up is dropped.
    m_enableQueued = false;
    switch (m_proxyPhase) {
    case ProxyPhase::Clean: {
        const auto waiters = std::exchange(m_cleanWaiters, {});
        for (const auto &w : waiters)
            w();
        break;
    }
    case ProxyPhase::Enabling:
        m_cleanQueued = true;
        break;
    case ProxyPhase::Cleaning:
        break;
    case ProxyPhase::Applied:
        m_proxyPhase = ProxyPhase::Cleaning;
        m_proxy->clean();
        break;
    }
}

void Connection::onEnableFinished(bool ok, const QString &reason)
{
    // Even a failed enable step may have changed a setting or two: a clean-up is due.
    m_proxyPhase = ProxyPhase::Applied;
    if (std::exchange(m_cleanQueued, false))
        return cleanProxy();
    if (m_state != State::Starting && m_state != State::On)
        return;
    if (!ok)
        return fail(QStringLiteral("无法设置系统代理"), QStringLiteral("the system proxy could not be set: ") + reason);
    m_proxyOk = true;
    maybeOn();
}

void Connection::onCleanFinished()
{
    m_proxyPhase = ProxyPhase::Clean;
    m_record.blanked.clear(); // put back by the clean-up
    // The old values had to be cleared before this, because enableSocks() can report new ones
    // through blanking and those must be kept.
    if (std::exchange(m_enableQueued, false)) {
        m_proxyPhase = ProxyPhase::Enabling;
        m_proxy->enableSocks(QStringLiteral("127.0.0.1"), m_socksPort);
    }
    const auto waiters = std::exchange(m_cleanWaiters, {});
    for (const auto &w : waiters)
        w();
    maybeForget();
}

// Proxy first, then the cores, since applications would otherwise be sent to a port nobody serves.
// The wait is bounded: whichever comes first, the end of the clean-up or kCleanWithinMs, goes on
// to stopAll(), and once makes the later one do nothing.
void Connection::settle(std::function<void()> done)
{
    auto once = std::make_shared<bool>(false);
    auto afterClean = [this, once, done] {
        if (std::exchange(*once, true))
            return;
        m_launcher->stopAll(done);
    };
    cleanProxy(afterClean);
    if (!*once) {
        QTimer::singleShot(kCleanWithinMs, this, [once, afterClean] {
            if (!*once)
                Log::line(QStringLiteral("The system proxy clean-up did not finish within %1 ms").arg(kCleanWithinMs));
            afterClean();
        });
    }
}

void Connection::shutdown(std::function<void()> done)
{
    m_endWaiters.append(std::move(done));
    if (m_state == State::Ending)
        return;
    m_probe.stop();
    m_disconnectDelay.stop();
    m_disconnectDone = {};
    // Final: no other step leaves Ending, so no new connection can start.
    setState(State::Ending);
    settle([this] {
        maybeForget();
        const auto waiters = std::exchange(m_endWaiters, {});
        for (const auto &w : waiters)
            w();
    });
}

void Connection::recover()
{
    const auto record = ConnectionRecord::load();
    if (!record || m_state != State::Off)
        return;
    setState(State::Recovering);
    m_record = *record;
    m_proxy->setBlanked(record->blanked);
    // A phase of Clean would make cleanProxy() answer at once, with the last run's proxy settings
    // still in place.
    if (record->proxyApplied || !record->blanked.isEmpty())
        m_proxyPhase = ProxyPhase::Applied;
    const qint64 pid = record->corePid;
    const qsizetype restored = record->blanked.size();
    cleanProxy([this, pid, restored] {
        // Asked before the stop: afterwards the log could not tell a core that was stopped from
        // none having been left.
        const bool ours = m_launcher->isOurCore(pid);
        m_launcher->stopEarlierCore(pid, [this, pid, ours, restored](bool gone) {
            QString core = QStringLiteral("no core was left running");
            if (ours)
                core = gone ? QStringLiteral("its core (PID %1) stopped").arg(pid)
                            : QStringLiteral("its core (PID %1) could not be stopped").arg(pid);
            Log::line(QStringLiteral("The last run did not end cleanly: system proxy switched off, %1 of the "
                                     "user's proxy values put back, %2")
                          .arg(restored)
                          .arg(core));
            // Removed last, so a run that ends during the recovery leaves the record for the next
            // one to try again.
            ConnectionRecord::remove();
            if (m_state == State::Recovering)
                setState(State::Off);
        });
    });
}

void Connection::saveRecord()
{
    m_record.save();
}

// Drops the record once there is nothing left to undo. Core and proxy end in either order, so both
// paths call this, and the one that finishes last passes the test.
void Connection::maybeForget()
{
    if ((m_state == State::Off || m_state == State::Ending) && m_proxyPhase == ProxyPhase::Clean && !m_enableQueued
        && !m_launcher->isRunning())
        ConnectionRecord::remove();
}
