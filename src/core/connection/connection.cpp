#include "connection.h"

#include "service/http/http_utils.h"
#include "base/log.h"
#include "line_config/config_check.h"
#include "core_process/core_launcher.h"
#include "connection/proxy_session.h"
#include "desktop/system_proxy.h"
#include "line_config/transparent_config.h"
#include "desktop/transparent_rules.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {
// The core listens some 20 ms after its start: a coarser probe would keep the user waiting.
constexpr int kProbeEveryMs = 10;

QPointer<Connection> &current()
{
    static QPointer<Connection> connection;
    return connection;
}
}

Connection::Connection(SystemProxy *proxy, QObject *parent)
    : QObject(parent)
    , m_session(new ProxySession(proxy ? proxy : SystemProxy::create(), this))
    , m_launcher(new CoreLauncher(this))
    , m_rules(new TransparentRules(this))
{
    current() = this; // the latest made: the application's one, or a test's
    // Before anything changes: a crash must not lose the user's values.
    connect(m_session, &ProxySession::changing, this, &Connection::saveRecord);
    connect(m_session, &ProxySession::ready, this, [this] {
        if (m_state == State::Starting && m_listening) {
            Log::line(QStringLiteral("Connected: the core answers on 127.0.0.1:%1 and the system proxy points at it")
                          .arg(m_socksPort));
            m_tries.clear();
            m_health.start();
            setState(State::On);
        }
    });
    connect(m_session, &ProxySession::failed, this, [this](const QString &reason) {
        fail({Failure::Kind::ProxyNotSet, QStringLiteral("the system proxy could not be set: ") + reason});
    });
    connect(m_session, &ProxySession::cleaned, this, &Connection::onCleaned);

    // The system proxy follows the table, whether it came or not.
    connect(m_rules, &TransparentRules::applied, this, [this] {
        if (m_state == State::Starting)
            enableSockProxy();
    });
    connect(m_rules, &TransparentRules::refused, this, [this](const Failure &why) {
        m_transparent = false;
        saveRecord();
        degrade(why);
        if (m_state == State::Starting)
            enableSockProxy();
    });
    connect(m_rules, &TransparentRules::lost, this, [this](const Failure &why) {
        if (m_state == State::On || m_state == State::Reconnecting)
            degrade(why);
    });

    connect(m_launcher, &CoreLauncher::started, this, &Connection::onCoreStarted);
    connect(m_launcher, &CoreLauncher::launchFailed, this, &Connection::onLaunchFailed);
    connect(m_launcher, &CoreLauncher::exited, this, [this](int, const Failure &why) {
        if (m_state == State::On || m_state == State::Reconnecting)
            onCoreLost(why);
        else
            fail(why);
    });
    m_restart.setSingleShot(true);
    m_restart.callOnTimeout(this, &Connection::restartCore);
    m_health.setInterval(kHealthEveryMs);
    m_health.callOnTimeout(this, &Connection::checkCore);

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
        setState(State::Off);
        m_launcher->stopAll([this] { maybeForget(); });
        if (auto done = std::exchange(m_disconnectDone, {}))
            done(true);
    });
}

Connection::~Connection()
{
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
    return m_state == State::Starting || m_state == State::On || m_state == State::Reconnecting
           || m_state == State::Stopping;
}

bool Connection::working() const
{
    return m_state == State::Fetching || m_state == State::Stopping || m_state == State::Failing
           || m_state == State::Recovering || m_state == State::Ending;
}

QProcess *Connection::core() const
{
    return m_launcher->current();
}

SystemProxy *Connection::systemProxy() const
{
    return m_session->proxy();
}

void Connection::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit changed();
}

bool Connection::setMode(qint64 mode)
{
    if (m_state != State::Off || mode == m_mode)
        return m_state == State::Off;
    m_mode = mode;
    emit changed();
    return true;
}

void Connection::connectLine(const QString &lineId, qint64 mode)
{
    if (m_state != State::Off)
        return; // one connection at a time
    m_lineId = lineId;
    m_mode = mode;
    setState(State::Fetching);
    const QString path = QStringLiteral("//ssr-line/v2rayConfig/") + HttpUtils::segment(lineId) + u'/'
                         + QString::number(mode);
    // Its own context: a cancelled request's answer must never pass for a later one's.
    m_fetch = new QObject(this);
    HttpUtils::instance().get(path, m_fetch, [this, fetch = m_fetch](const BaseResponse &r) {
        if (fetch != m_fetch)
            return; // cancelled
        m_fetch = nullptr;
        fetch->deleteLater();
        if (m_state != State::Fetching)
            return; // the run is ending
        if (r.statusCode != 200) {
            emit refused(r);
        } else if (r.data && r.data->isString()) {
            begin(r.data->toString());
        } else {
            Log::line(QStringLiteral("The line's configuration is not a text"));
            begin(std::nullopt);
        }
        if (m_state == State::Fetching)
            setState(State::Off);
    });
}

void Connection::cancelFetch()
{
    if (m_state != State::Fetching)
        return;
    Log::line(QStringLiteral("The configuration request was cancelled"));
    QObject *fetch = std::exchange(m_fetch, nullptr);
    HttpUtils::instance().cancel(fetch);
    delete fetch;
    setState(State::Off);
}

// The configuration is in: the screen turns to the connected look at once; the core starts,
// the system proxy follows once it answers, and then the connection is on.
void Connection::begin(const std::optional<QString> &config)
{
    m_listening = false;
    m_corePid = 0;
    m_transparent = false;
    if (TransparentRules::wanted()) {
        if (const auto missing = TransparentRules::missingParts())
            degrade(*missing);
        else
            m_transparent = true;
    }
    m_session->prepare();
    executeV2RayCore(config);
    setState(State::Starting);
}

void Connection::executeV2RayCore(const std::optional<QString> &config)
{
    std::optional<ConfigCheck::Refusal> refusal;
    ConfigCheck::Reviewed reviewed;
    if (!config || config->isEmpty())
        refusal = {Failure::Kind::NoConfiguration, QStringLiteral("the service sent no configuration")};
    else if (auto review = ConfigCheck::review(*config); auto *refused = std::get_if<ConfigCheck::Refusal>(&review))
        refusal = *refused;
    else
        reviewed = std::get<ConfigCheck::Reviewed>(std::move(review));
    if (refusal) {
        // After the success step, like every other launch failure.
        QTimer::singleShot(0, this, [this, refusal] { fail(*refusal); });
        return;
    }
    for (const QString &change : reviewed.changes)
        Log::line(QStringLiteral("The line's configuration: ") + change);
    m_config = m_transparent ? withTransparentInbounds(reviewed.config) : reviewed.config;
    m_launcher->setLaunchThrough(m_transparent ? TransparentRules::coreGroupLauncher() : QString());
    m_launcher->executeV2RayCore(m_config, m_socksPort);
}

QString Connection::withTransparentInbounds(const QString &config)
{
    TransparentConfig::Inbounds in{m_socksPort, TransparentRules::kTcpPort, TransparentRules::kDnsPort,
                                   TransparentRules::dnsServer()};
    // A machine without IPv6 has no ::1 to listen on, and no IPv6 queries to take.
    QUdpSocket v6;
    in.ipv6 = v6.bind(QHostAddress::LocalHostIPv6, 0);
    QString error;
    const auto added = TransparentConfig::add(config, in, &error);
    if (!added) {
        m_transparent = false;
        degrade(Failure{Failure::Kind::TransparentUnavailable, QStringLiteral("the transparent inbounds cannot be added: ") + error});
        return config;
    }
    for (const QString &change : added->changes)
        Log::line(QStringLiteral("The line's configuration: ") + change);
    return added->config;
}

void Connection::enableSockProxy()
{
    m_session->enable(QStringLiteral("127.0.0.1"), m_socksPort);
}

void Connection::onCoreStarted(QProcess *process)
{
    m_corePid = process->processId();
    saveRecord();
    if (m_state != State::Starting && m_state != State::Reconnecting)
        return;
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
        Failure silent{Failure::Kind::CoreNotAnswering, QStringLiteral("nothing answers on 127.0.0.1:%1 %2 ms after the core started")
                                                            .arg(m_socksPort)
                                                            .arg(kListenerWithinMs)};
        silent.port = m_socksPort;
        if (m_state == State::Reconnecting) {
            m_launcher->stop();
            return retry(silent);
        }
        return fail(silent);
    }
    --m_probesLeft;
    auto *socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy); // not through the system proxy we are setting
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        socket->abort();
        socket->deleteLater();
        if ((m_state != State::Starting && m_state != State::Reconnecting) || m_listening || !m_probe.isActive())
            return;
        m_probe.stop();
        m_listening = true;
        if (m_state == State::Starting && m_transparent) {
            m_rules->apply(TransparentRules::kTcpPort, TransparentRules::kDnsPort);
            return saveRecord(); // before the table can be there
        }
        if (m_state == State::Starting)
            return enableSockProxy();
        // The system proxy never left the port: the line is back as it was.
        Log::line(QStringLiteral("Reconnected: the restarted core answers on 127.0.0.1:%1").arg(m_socksPort));
        m_health.start();
        setState(State::On);
        emit restored();
    });
    connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    socket->connectToHost(QHostAddress::LocalHost, m_socksPort);
}

// The core did not start, stopped by itself, does not answer, or the proxy could not be set:
// the system proxy would point every application at nothing, so take it all down and say why.
void Connection::fail(const Failure &why)
{
    if (m_state != State::Starting && m_state != State::On && m_state != State::Reconnecting)
        return;
    Log::line(QStringLiteral("Connection failed: ") + why.detail);
    m_probe.stop();
    m_restart.stop();
    m_health.stop();
    setState(State::Failing);
    m_lastFailure = why;
    emit failed(*m_lastFailure);
    settle([this] {
        if (m_state != State::Failing)
            return;
        setState(State::Off);
        maybeForget();
    });
}

void Connection::closeVpn(std::function<void(bool)> done)
{
    if (m_state != State::Starting && m_state != State::On && m_state != State::Reconnecting && m_state != State::Off) {
        if (done)
            done(false);
        return;
    }
    m_probe.stop();
    m_restart.stop();
    m_health.stop();
    setState(State::Stopping);
    m_session->clean();
    m_rules->remove([this] { recordWhatRemains(); });
    // Counted from the start of the clean-up; the core goes then, finished or not.
    m_disconnectDone = std::move(done);
    m_disconnectDelay.start(kDisconnectDelayMs);
}

void Connection::onCleaned(bool ok, const QString &reason)
{
    if (!ok) {
        // The record keeps the user's values; the next clean-up, or the next start, retries.
        Log::line(QStringLiteral("The system proxy clean-up failed, its record is kept: ") + reason);
        m_lastFailure = Failure{Failure::Kind::ProxyNotRestored, QStringLiteral("the user's proxy setting could not be put back: ") + reason};
        emit failed(*m_lastFailure);
        return;
    }
    recordWhatRemains();
}

void Connection::recordWhatRemains()
{
    maybeForget();
    // What still stands (the core, the table) is what the record names now.
    const bool ours = m_state == State::Stopping || m_state == State::Failing || m_state == State::Off;
    if (ours && QFile::exists(ConnectionRecord::path()))
        saveRecord();
}

void Connection::settle(std::function<void()> done)
{
    // Done once the table is gone and every core stopped.
    auto pending = std::make_shared<int>(2);
    auto partDone = [pending, done] {
        if (--*pending == 0)
            done();
    };
    m_rules->remove([this, partDone] {
        recordWhatRemains();
        partDone();
    });
    auto once = std::make_shared<bool>(false);
    auto afterClean = [this, once, partDone] {
        if (std::exchange(*once, true))
            return;
        m_launcher->stopAll(partDone);
    };
    // The core stops only once the proxy no longer points at it.
    connect(m_session, &ProxySession::cleaned, this, afterClean, Qt::SingleShotConnection);
    m_session->clean();
    QTimer::singleShot(kCleanWithinMs, this, [once, afterClean] {
        if (!*once)
            Log::line(QStringLiteral("The system proxy clean-up did not finish within %1 ms").arg(kCleanWithinMs));
        afterClean();
    });
}

void Connection::shutdown(std::function<void()> done)
{
    m_endWaiters.append(std::move(done));
    if (m_state == State::Ending)
        return;
    m_probe.stop();
    m_restart.stop();
    m_health.stop();
    m_disconnectDelay.stop();
    m_disconnectDone = {};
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
    // The helper removes its table when the client dies; one that died with it may have left it.
    // No table outlives a reboot.
    if (!record->transparentTable.isEmpty() && record->bootId == ConnectionRecord::currentBootId()) {
        Log::line(QStringLiteral("The last run's redirect table may be left: removing it"));
        m_rules->repair([](bool) {});
    }
    m_session->adopt(record->proxyApplied, record->saved);
    const qint64 pid = record->corePid;
    const qsizetype values = record->saved.size();
    connect(m_session, &ProxySession::cleaned, this, [this, pid, values](bool cleaned) {
        const bool ours = m_launcher->isOurCore(pid);
        m_launcher->stopEarlierCore(pid, [this, pid, ours, values, cleaned](bool gone) {
            QString core = QStringLiteral("no core was left running");
            if (ours)
                core = gone ? QStringLiteral("its core (PID %1) stopped").arg(pid)
                            : QStringLiteral("its core (PID %1) could not be stopped").arg(pid);
            const QString proxy = cleaned ? QStringLiteral("the user's proxy setting put back (%1 values)").arg(values)
                                          : QStringLiteral("the user's proxy setting could not be put back");
            Log::line(QStringLiteral("The last run did not end cleanly: %1, %2").arg(proxy, core));
            if (cleaned)
                ConnectionRecord::remove();
            if (m_state == State::Recovering)
                setState(State::Off);
        });
    }, Qt::SingleShotConnection);
    m_session->clean();
}

void Connection::endNow()
{
    if (m_session->isClean() && !m_launcher->isRunning() && !m_rules->active())
        return;
    Log::line(QStringLiteral("The run ends without its event loop: cleaning up at once"));
    m_rules->removeNow();
    m_probe.stop();
    m_restart.stop();
    m_health.stop();
    m_disconnectDelay.stop();
    // The proxy first, while the core still answers on its port.
    const bool cleaned = !m_session->changed() || systemProxy()->cleanNow();
    m_launcher->stopNow();
    if (cleaned)
        ConnectionRecord::remove();
}

void Connection::saveRecord()
{
    const bool table = m_rules->active();
    ConnectionRecord{m_session->changed(), m_corePid, m_launcher->corePath(), m_session->saved(),
                     table ? QString::fromLatin1(TransparentRules::kTable) : QString(),
                     table ? ConnectionRecord::currentBootId() : QString()}
        .save();
}

void Connection::maybeForget()
{
    if ((m_state == State::Off || m_state == State::Ending) && m_session->isClean() && !m_launcher->isRunning()
        && !m_rules->active())
        ConnectionRecord::remove();
}

void Connection::degrade(const Failure &why)
{
    Log::line(QStringLiteral("The connection goes on without the transparent mode: ") + why.detail);
    emit degraded(why);
}

void Connection::onLaunchFailed(const Failure &why)
{
    // A stranger on the port gets none of the user's traffic: no second try for that.
    if (m_state == State::Reconnecting && why.kind != Failure::Kind::PortTaken && !why.byConfiguration)
        return retry(why);
    fail(why);
}

// While connected the core ended or went silent: the system proxy stays on its port, so nothing
// goes around the line meanwhile, and the core is started again.
void Connection::onCoreLost(const Failure &why)
{
    m_probe.stop();
    m_health.stop();
    if (why.byConfiguration || why.kind == Failure::Kind::PortTaken)
        return fail(why);
    if (m_state == State::On) {
        Log::line(QStringLiteral("The core was lost while connected (%1): starting it again").arg(why.detail));
        setState(State::Reconnecting);
    }
    retry(why);
}

void Connection::retry(const Failure &why)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_tries.removeIf([now](qint64 at) { return now - at >= 60000; });
    if (m_tries.size() >= kTriesPerMinute) {
        Log::line(QStringLiteral("The core did not come back after %1 tries").arg(m_tries.size()));
        return fail(why);
    }
    const int delay = m_firstRetryMs << m_tries.size();
    m_tries.append(now);
    m_restart.start(delay);
}

void Connection::restartCore()
{
    if (m_state != State::Reconnecting)
        return;
    Log::line(QStringLiteral("Starting the core again (try %1)").arg(m_tries.size()));
    m_listening = false;
    m_launcher->executeV2RayCore(m_config, m_socksPort);
}

void Connection::checkCore()
{
    if (m_state != State::On)
        return;
    // A SOCKS5 greeting without authentication: a core that answers it carries traffic.
    auto *socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    auto decided = std::make_shared<bool>(false);
    auto verdict = [this, socket, deadline, decided](bool answers) {
        if (std::exchange(*decided, true))
            return;
        deadline->stop();
        socket->abort();
        socket->deleteLater();
        if (answers || m_state != State::On)
            return;
        m_launcher->stop(); // silent, not gone: it must not hold the port for the next one
        Failure silent{Failure::Kind::CoreNotAnswering,
                       QStringLiteral("the core no longer completes a SOCKS handshake on 127.0.0.1:%1").arg(m_socksPort)};
        silent.port = m_socksPort;
        onCoreLost(silent);
    };
    connect(deadline, &QTimer::timeout, this, [verdict] { verdict(false); });
    connect(socket, &QTcpSocket::connected, this, [socket] { socket->write(QByteArray("\x05\x01\x00", 3)); });
    connect(socket, &QTcpSocket::readyRead, this, [socket, verdict] {
        if (socket->bytesAvailable() >= 2)
            verdict(socket->read(2) == QByteArray("\x05\x00", 2));
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [verdict] { verdict(false); });
    deadline->start(kHandshakeWithinMs);
    socket->connectToHost(QHostAddress::LocalHost, m_socksPort);
}
