/*
 * Requests go through request(), which starts an operation or parks it in m_next; start() hands it
 * to the proxy, and finished() either starts the parked one or emits the outcome. m_changed is set
 * when the proxy announces it is saving and decides whether a clean has to reach the proxy.
 */
#include "proxy_session.h"

#include "connection/connection_record.h"
#include "desktop/system_proxy.h"

#include <QTimer>

ProxySession::ProxySession(SystemProxy *proxy, QObject *parent)
    : QObject(parent), m_proxy(proxy)
{
    m_proxy->setParent(this);
    connect(m_proxy, &SystemProxy::saving, this, [this] {
        m_changed = true;
        emit changing();
    });
    // What changing()'s receivers saved is on disk before the first value changes; the UI
    // thread goes on meanwhile.
    m_proxy->setKeep([this](std::function<void()> goOn) { ConnectionRecord::whenSaved(this, std::move(goOn)); });
    connect(m_proxy, &SystemProxy::enableFinished, this,
            [this](bool ok, const QString &reason) { finished(Op::Enable, ok, reason); });
    connect(m_proxy, &SystemProxy::cleanFinished, this, [this](bool ok, const QString &reason) {
        // A failed clean leaves the flag set, so the next clean() goes to the proxy again.
        if (ok)
            m_changed = false;
        finished(Op::Clean, ok, reason);
    });
}

QVariantMap ProxySession::saved() const
{
    return m_proxy->saved();
}

void ProxySession::prepare()
{
    // Anything else and the settings may hold our values, not the user's.
    if (isClean())
        m_proxy->prepare();
}

void ProxySession::enable(const QString &host, quint16 port)
{
    m_host = host;
    m_port = port;
    request(Op::Enable);
}

void ProxySession::clean()
{
    request(Op::Clean);
}

void ProxySession::adopt(bool changed, const QVariantMap &saved)
{
    // A saved setting alone counts as a change: adopt(false, non-empty) still makes clean() go
    // through the proxy.
    m_changed = changed || !saved.isEmpty();
    m_proxy->setSaved(saved, m_changed);
}

void ProxySession::request(Op op)
{
    // With Clean running, enable() then clean() leaves m_next at None, and the running clean
    // reports as usual.
    if (m_running == Op::None)
        return start(op);
    // The one running finishes first; only the latest wish counts after it.
    m_next = op == m_running ? Op::None : op;
}

void ProxySession::start(Op op)
{
    m_running = op;
    if (op == Op::Enable)
        return m_proxy->enableSocks(m_host, m_port);
    if (m_changed)
        return m_proxy->clean();
    // Deferred so that cleaned() comes after clean() has returned; m_running stays Clean until
    // then, so a request made meanwhile is parked.
    QTimer::singleShot(0, this, [this] { finished(Op::Clean, true, {}); });
}

void ProxySession::finished(Op op, bool ok, const QString &reason)
{
    if (m_running != op)
        return;
    // Cleared before the signals: a receiver that calls enable() from its slot starts at once.
    m_running = Op::None;
    if (m_next != Op::None) {
        const Op next = std::exchange(m_next, Op::None);
        return start(next);
    }
    if (op == Op::Clean)
        emit cleaned(ok, reason);
    else if (ok)
        emit ready();
    else
        emit failed(reason);
}
