#include "connection.h"

#include "base/boot_id.h"
#include "base/log.h"
#include "connection/connection_watch.h"
#include "connection/proxy_session.h"
#include "core_process/core_launcher.h"
#include "desktop/system_proxy.h"
#include "desktop/transparent_rules.h"
#include "line_config/config_check.h"
#include "line_config/transparent_config.h"
#include "service/http/http_utils.h"
#include "service/lines_api.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QUdpSocket>

namespace {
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
    , m_watch(new ConnectionWatch(this))
{
    using E = Event;
    current() = this; // the latest made: the application's one, or a test's
    m_watch->setPort(m_socksPort);

    // Before anything changes: a crash must not lose the user's values.
    connect(m_session, &ProxySession::changing, this, &Connection::saveRecord);
    connect(m_session, &ProxySession::ready, this, [this] { post(E::ProxyReady); });
    connect(m_session, &ProxySession::failed, this, [this](const QString &reason) {
        post(E::ProxyFailed, {Failure::Kind::ProxyNotSet, QStringLiteral("the system proxy could not be set: ") + reason});
    });
    connect(m_session, &ProxySession::cleaned, this, &Connection::onCleaned);

    // The system proxy follows the table, whether it came or not.
    connect(m_rules, &TransparentRules::applied, this, [this] {
        QFile nsswitch(TransparentRules::nsswitchPath());
        if (!m_saidNamesOutside && nsswitch.open(QIODevice::ReadOnly)
            && TransparentRules::resolvesOutside(nsswitch.read(64 * 1024))) {
            m_saidNamesOutside = true;
            Log::line(QStringLiteral("Transparent mode: programs resolve names through systemd-resolved (%1), whose queries go out around the table")
                          .arg(nsswitch.fileName()));
            emit namesOutsideTheLine();
        }
        post(E::TableSettled);
    });
    connect(m_rules, &TransparentRules::refused, this, [this](const Failure &why) {
        m_transparent = m_tproxy = false;
        // The connection goes on without the mode: a table left closed would block it.
        if (m_rules->closed())
            m_rules->remove([this] { recordWhatRemains(); });
        saveRecord();
        degrade(why);
        post(E::TableSettled);
    });
    connect(m_rules, &TransparentRules::stepChanged, this, &Connection::changed);
    connect(m_rules, &TransparentRules::lost, this, [this](const Failure &why) {
        if (m_state == State::On || ConnectionMachine::reconnecting(m_state))
            degrade(why);
    });

    connect(m_launcher, &CoreLauncher::started, this, [this](QProcess *process) {
        m_corePid = process->processId();
        // Its start time stays through the launcher's exec of the core; the command line is the
        // core's to come.
        m_coreMark = {EarlierCore::markOf(m_corePid).value_or(EarlierCore::Mark{}).startTicks, m_launcher->coreCommand()};
        saveRecord();
        post(E::CoreStarted);
    });
    // A stranger on the port gets none of the user's traffic, and a configuration the core
    // names does not mend itself: no second try for either.
    auto final = [](const Failure &why) { return why.kind == Failure::Kind::PortTaken || why.byConfiguration; };
    connect(m_launcher, &CoreLauncher::launchFailed, this, [this, final](const Failure &why) { post({E::LaunchFailed, final(why)}, why); });
    connect(m_launcher, &CoreLauncher::exited, this, [this, final](int, const Failure &why) { post({E::CoreExited, final(why)}, why); });

    connect(m_watch, &ConnectionWatch::listening, this, [this] { post({E::Listening, false, m_transparent}); });
    connect(m_watch, &ConnectionWatch::listenerSilent, this, [this](const Failure &why) { post(E::ListenerSilent, why); });
    connect(m_watch, &ConnectionWatch::listenerNotOurs, this, [this](const Failure &why) { post({E::ListenerSilent, true}, why); });
    connect(m_watch, &ConnectionWatch::coreSilent, this, [this](const Failure &why) { post(E::CoreSilent, why); });
    connect(m_watch, &ConnectionWatch::retryDue, this, [this] { post(E::RetryDue); });
    connect(m_watch, &ConnectionWatch::triesUsedUp, this, [this](const Failure &why) { post(E::TriesUsedUp, why); });

    m_disconnectDelay.setSingleShot(true);
    m_disconnectDelay.setTimerType(Qt::PreciseTimer); // a coarse one may fire 5 % early
    m_disconnectDelay.callOnTimeout(this, [this] { post(E::DelayElapsed); });
}

Connection::~Connection()
{
    // The parts go after this object's own members: what they report on their way out has
    // nobody left to hear it.
    for (QObject *part : std::initializer_list<QObject *>{m_session, m_launcher, m_rules, m_watch})
        part->disconnect(this);
    if (current() == this)
        current() = nullptr;
}

Connection &Connection::instance()
{
    if (!current())
        new Connection(nullptr, QCoreApplication::instance());
    return *current();
}

QProcess *Connection::core() const
{
    return m_launcher->current();
}

SystemProxy *Connection::systemProxy() const
{
    return m_session->proxy();
}

void Connection::setSocksPort(quint16 port)
{
    m_socksPort = port;
    m_watch->setPort(port);
}

void Connection::setRetryDelays(int firstMs)
{
    m_watch->setRetryDelays(firstMs);
}

bool Connection::setMode(qint64 mode)
{
    if (m_state != State::Off || mode == m_mode)
        return m_state == State::Off;
    m_mode = mode;
    emit changed();
    return true;
}

void Connection::post(ConnectionMachine::Input input, const Failure &why, std::function<void(bool)> disconnected)
{
    m_queue.append({input, why, std::move(disconnected)});
    if (m_handling)
        return;
    m_handling = true;
    while (!m_queue.isEmpty()) {
        const Pending event = m_queue.takeFirst();
        const ConnectionMachine::Step step = ConnectionMachine::next(m_state, event.input);
        if (!step.taken) {
            if (event.disconnected)
                event.disconnected(false);
            continue;
        }
        if (event.disconnected)
            m_disconnectDone = event.disconnected;
        for (Effect effect : step.leave)
            run(effect, event);
        if (step.to != m_state) {
            m_last = {m_state, step.to, event.input.event};
            m_state = step.to;
            if (m_state == State::Fetching)
                m_wasOn = false;
            else if (m_state == State::On)
                m_wasOn = true;
            m_watch->follow(m_last.from, m_last.to, event.why);
            // The system proxy may point at the port from the launch until the connection is
            // down: no other user may bind it meanwhile, even while the core is away.
            const bool pointedAt = ConnectionMachine::connectedLook(m_state) || m_state == State::Failing;
            if (pointedAt && !m_portHold.held())
                m_portHold.hold(m_socksPort);
            else if (!pointedAt)
                m_portHold.release();
            emit changed();
            emit transitioned(m_last.from, m_last.to, m_last.cause);
        }
        for (Effect effect : step.enter)
            run(effect, event);
    }
    m_handling = false;
}

void Connection::run(Effect effect, const Pending &event)
{
    switch (effect) {
    case Effect::RequestConfig:
        return requestConfig();
    case Effect::DropRequest: {
        Log::line(QStringLiteral("The configuration request was cancelled"));
        QObject *fetch = std::exchange(m_fetch, nullptr);
        HttpUtils::instance().cancel(fetch);
        delete fetch;
        return;
    }
    case Effect::ReportRefusal:
        emit refused(m_refusal);
        return;
    case Effect::StartCore:
        return startCore();
    case Effect::RestartCore:
        Log::line(QStringLiteral("Starting the core again (try %1)").arg(m_watch->tries()));
        m_launcher->executeV2RayCore(m_config, m_socksPort);
        return;
    case Effect::StopCore:
        m_launcher->stop();
        return;
    case Effect::ApplyTable:
        m_rules->apply(TransparentRules::kTcpPort, TransparentRules::kDnsPort, m_hold, m_tproxy);
        return saveRecord(); // before the table can be there
    case Effect::CloseTable:
        return m_rules->close();
    case Effect::ReopenTable:
        return reopenTable();
    case Effect::EnableProxy:
        return enableSockProxy();
    case Effect::ReportConnected:
        Log::line(QStringLiteral("Connected: the core answers on 127.0.0.1:%1 and the system proxy points at it").arg(m_socksPort));
        return;
    case Effect::ReportRestored:
        Log::line(QStringLiteral("Reconnected: the restarted core answers on 127.0.0.1:%1").arg(m_socksPort));
        emit restored();
        return;
    case Effect::ReportLost:
        Log::line(QStringLiteral("The core was lost while connected (%1): starting it again").arg(event.why.detail));
        return;
    case Effect::ReportFailure:
        return reportFailure(event.why);
    case Effect::BeginDisconnect:
        return beginDisconnect();
    case Effect::KillCore:
        return killCore();
    case Effect::FinishDisconnect:
        m_launcher->stopAll([this] { maybeForget(); });
        if (auto done = std::exchange(m_disconnectDone, {}))
            done(true);
        return;
    case Effect::Settle:
        return settle(true, [this] { post(Event::FailureSettled); });
    case Effect::Forget:
        return maybeForget();
    case Effect::EndRun:
        m_disconnectDelay.stop();
        m_disconnectDone = {};
        return settle(false, [this] { post(Event::EndSettled); });
    case Effect::FinishRun: {
        maybeForget();
        const auto waiters = std::exchange(m_endWaiters, {});
        for (const auto &w : waiters)
            w();
        return;
    }
    case Effect::Recover:
        return recoverRecord();
    }
}

void Connection::connectLine(const QString &lineId, qint64 mode)
{
    if (!ConnectionMachine::next(m_state, Event::Connect).taken)
        return; // one connection at a time
    m_lineId = lineId;
    m_mode = mode;
    post(Event::Connect);
}

void Connection::cancelFetch()
{
    post(Event::Cancel);
}

void Connection::closeVpn(std::function<void(bool)> done)
{
    post(Event::Disconnect, {}, done ? std::move(done) : [](bool) {});
}

void Connection::checkCore()
{
    m_watch->check();
}

void Connection::shutdown(std::function<void()> done)
{
    m_endWaiters.append(std::move(done));
    post(Event::Shutdown);
}

void Connection::recover()
{
    if (m_state != State::Off)
        return;
    m_earlier = ConnectionRecord::load();
    if (m_earlier)
        post(Event::Recover);
}

void Connection::requestConfig()
{
    // Its own context: a cancelled request's answer must never pass for a later one's.
    m_fetch = new QObject(this);
    LinesApi::lineConfig(m_lineId, m_mode, m_fetch, [this, fetch = m_fetch](const ServiceReply<QString> &reply) {
        if (fetch != m_fetch)
            return; // cancelled
        m_fetch = nullptr;
        fetch->deleteLater();
        if (reply.ok()) {
            m_arrived = reply.value();
        } else if (reply.refusal().kind == ServiceRefusal::Kind::Malformed) {
            // Handed out, but not as a text: it fails as a configuration the core cannot run.
            Log::line(QStringLiteral("The line's configuration is not a text"));
            m_arrived.reset();
        } else {
            m_refusal = reply.refusal();
            return post(Event::ConfigRefused);
        }
        post(Event::ConfigArrived);
    });
}

// The configuration is in: the screen shows the connected look; the core starts, the system
// proxy follows once it answers, and then the connection is on.
void Connection::startCore()
{
    m_corePid = 0;
    m_coreMark = {};
    m_transparent = false;
    if (TransparentRules::wanted()) {
        if (const auto missing = TransparentRules::missingParts())
            degrade(*missing);
        else
            m_transparent = true;
    }
    m_hold = m_transparent && TransparentRules::holdWanted();
    m_tproxy = m_transparent && TransparentRules::tproxyAvailable();
    // Held closed by an earlier failure, and this connect goes without the mode.
    if (!m_transparent && m_rules->closed())
        m_rules->remove([this] { recordWhatRemains(); });
    m_session->prepare();
    executeV2RayCore(std::exchange(m_arrived, std::nullopt));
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
    if (refusal)
        return post({Event::LaunchFailed, true}, *refusal); // like every other launch failure
    for (const QString &change : reviewed.changes)
        Log::line(QStringLiteral("The line's configuration: ") + change);
    m_config = m_transparent ? withTransparentInbounds(reviewed.config) : reviewed.config;
    m_launcher->setLaunchThrough(m_transparent ? TransparentRules::coreGroupLauncher() : QString());
    m_watch->setTransparentPorts(m_transparent ? TransparentRules::kTcpPort : 0, m_transparent ? TransparentRules::kDnsPort : 0,
                                 m_tproxy);
    m_launcher->executeV2RayCore(m_config, m_socksPort);
}

QString Connection::withTransparentInbounds(const QString &config)
{
    TransparentConfig::Inbounds in{m_socksPort, TransparentRules::kTcpPort, TransparentRules::kDnsPort,
                                   TransparentRules::dnsServer()};
    in.tproxy = m_tproxy;
    // A machine without IPv6 has no ::1 to listen on, and no IPv6 queries to take.
    QUdpSocket v6;
    in.ipv6 = v6.bind(QHostAddress::LocalHostIPv6, 0);
    QString error;
    const auto added = TransparentConfig::add(config, in, &error);
    if (!added) {
        m_transparent = m_tproxy = false;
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

// The core did not start, stopped by itself, does not answer, or the proxy could not be set:
// the system proxy would point every application at nothing, so it all comes down (Settle).
void Connection::reportFailure(const Failure &why)
{
    Log::line(QStringLiteral("Connection failed: ") + why.detail);
    m_lastFailure = why;
    emit failed(*m_lastFailure);
}

void Connection::beginDisconnect()
{
    m_session->clean();
    m_rules->remove([this] { recordWhatRemains(); });
    // Counted from the start of the clean-up; the core goes then, finished or not.
    m_disconnectDelay.start(kDisconnectDelayMs);
}

void Connection::killCore()
{
    const bool delivered = m_launcher->stop();
    Log::line(QStringLiteral("kill v2ray flag >>>>>>>>>>>>>>>>>>>>>") + (delivered ? QStringLiteral("true") : QStringLiteral("false")));
}

void Connection::onCleaned(bool ok, const QString &reason)
{
    if (!ok) {
        // The record keeps the user's values; the next clean-up, or the next start, retries.
        Log::line(QStringLiteral("The system proxy clean-up failed, its record is kept: ") + reason);
        m_lastFailure = Failure{Failure::Kind::ProxyNotRestored, QStringLiteral("the user's proxy setting could not be put back: ") + reason};
        emit failed(*m_lastFailure);
    } else {
        recordWhatRemains();
    }
    // Then what waited for this clean-up goes on (a failure's or the run's ending, a recovery).
    const auto waiters = std::exchange(m_cleanWaiters, {});
    for (const auto &w : waiters)
        w(ok);
}

void Connection::recordWhatRemains()
{
    maybeForget();
    // What still stands (the core, the table) is what the record names now.
    if (ConnectionMachine::takingDown(m_state) && QFile::exists(ConnectionRecord::path()))
        saveRecord();
}

void Connection::settle(bool failed, std::function<void()> done)
{
    // Done once the table is gone (or closed) and every core stopped.
    auto pending = std::make_shared<int>(2);
    auto partDone = [pending, done] {
        if (--*pending == 0)
            done();
    };
    const auto step = m_rules->step();
    using Step = TransparentRules::Step;
    // A table in force or on its way from the helper (not one still waiting for a password).
    if (failed && m_hold && (step == Step::Applying || step == Step::Applied || m_rules->closed())) {
        Log::line(QStringLiteral("The connection failed with \"断线保护\" on: the network stays closed until a connect or a disconnect"));
        m_rules->close();
        emit heldClosed();
        partDone();
    } else {
        m_rules->remove([this, partDone] {
            recordWhatRemains();
            partDone();
        });
    }
    auto once = std::make_shared<bool>(false);
    auto afterClean = [this, once, partDone] {
        if (std::exchange(*once, true))
            return;
        m_launcher->stopAll(partDone);
    };
    // The core stops only once the proxy no longer points at it.
    m_cleanWaiters.append([afterClean](bool) { afterClean(); });
    m_session->clean();
    QTimer::singleShot(kCleanWithinMs, this, [once, afterClean] {
        if (!*once)
            Log::line(QStringLiteral("The system proxy clean-up did not finish within %1 ms").arg(kCleanWithinMs));
        afterClean();
    });
}

void Connection::reopenTable()
{
    if (m_rules->closed())
        m_rules->apply(TransparentRules::kTcpPort, TransparentRules::kDnsPort, m_hold, m_tproxy);
}

bool Connection::blocked() const
{
    return ConnectionMachine::atRest(m_state) && m_rules->closed();
}

void Connection::recoverRecord()
{
    const auto record = std::exchange(m_earlier, std::nullopt);
    if (!record) {
        post(Event::Recovered);
        return;
    }
    // The helper removes its table when the client dies; one that died with it may have left it.
    // No table outlives a reboot.
    if (!record->transparentTable.isEmpty() && record->bootId == BootId::current()) {
        Log::line(QStringLiteral("The last run's redirect table may be left: removing it"));
        m_rules->repair([](bool) {});
    }
    m_session->adopt(record->proxyApplied, record->saved);
    const qint64 pid = record->corePid;
    // Start times count from the boot: a mark of another boot names nothing.
    const EarlierCore::Mark mark = record->bootId == BootId::current() ? EarlierCore::Mark{record->coreStart, record->coreCommand}
                                                                       : EarlierCore::Mark{};
    const qsizetype values = record->saved.size();
    m_cleanWaiters.append([this, pid, mark, values](bool cleaned) {
        const bool ours = m_launcher->isOurCore(pid, mark);
        m_launcher->stopEarlierCore(pid, mark, [this, pid, ours, values, cleaned](bool gone) {
            QString core = QStringLiteral("no core was left running");
            if (ours)
                core = gone ? QStringLiteral("its core (PID %1) stopped").arg(pid)
                            : QStringLiteral("its core (PID %1) could not be stopped").arg(pid);
            const QString proxy = cleaned ? QStringLiteral("the user's proxy setting put back (%1 values)").arg(values)
                                          : QStringLiteral("the user's proxy setting could not be put back");
            Log::line(QStringLiteral("The last run did not end cleanly: %1, %2").arg(proxy, core));
            if (cleaned)
                ConnectionRecord::remove();
            post(Event::Recovered);
        });
    });
    m_session->clean();
}

void Connection::endNow()
{
    if (m_session->isClean() && !m_launcher->isRunning() && !m_rules->active())
        return;
    Log::line(QStringLiteral("The run ends without its event loop: cleaning up at once"));
    m_rules->removeNow();
    m_watch->stop();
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
    const bool marked = m_corePid != 0 && m_coreMark.isValid();
    ConnectionRecord{m_session->changed(), m_corePid, m_launcher->corePath(), m_session->saved(),
                     table ? TransparentRules::tableName() : QString(),
                     table || marked ? BootId::current() : QString(),
                     marked ? m_coreMark.startTicks : 0,
                     marked ? m_coreMark.command : QStringList()}
        .save();
}

void Connection::maybeForget()
{
    if (ConnectionMachine::atRest(m_state) && m_session->isClean() && !m_launcher->isRunning() && !m_rules->active())
        ConnectionRecord::remove();
}

void Connection::degrade(const Failure &why)
{
    Log::line(QStringLiteral("The connection goes on without the transparent mode: ") + why.detail);
    emit degraded(why);
}
