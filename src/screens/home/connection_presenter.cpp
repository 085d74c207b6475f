/*
 * Turns the connection's signals into what the user sees: a busy text held in m_busy while certain
 * phases last, and overlay notices for failures, degraded service and recovery. It only listens
 * and never steers the connection. A refusal by the service takes a separate path, through the
 * shared handling in QivCommon.
 */
#include "connection_presenter.h"

#include "failure_text.h"
#include "shared/QivCommon.h"
#include "service/service_refusal.h"
#include "shared/overlay.h"

namespace {
// The busy text of a state, or nothing.
QString busyText(Connection::Phase phase)
{
    switch (phase) {
    case Connection::Phase::Fetching:
        return QStringLiteral("正在获取线路信息中...");
    case Connection::Phase::Stopping:
        return QStringLiteral("正在清除缓存...");
    case Connection::Phase::Reconnecting:
        return QStringLiteral("连接中断，正在重新连接...");
    default:
        return {};
    }
}
}

ConnectionPresenter::ConnectionPresenter(Connection &connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    // Steps within one phase (the core started, the table in force) keep what is shown.
    connect(&connection, &Connection::transitioned, this, [this](Connection::State from, Connection::State to) {
        if (ConnectionMachine::phase(from) == ConnectionMachine::phase(to))
            return;
        // Released on every change of phase, so a text never outlives its phase; the next one is
        // shown only if busyText has one.
        m_busy.release();
        if (const QString text = busyText(ConnectionMachine::phase(to)); !text.isEmpty())
            m_busy.show(text);
    });
    connect(&connection, &Connection::failed, this, [this](const Failure &failure) {
        if (m_connection.phase() != Connection::Phase::Ending) // the window is going
            Overlay::instance().showError(FailureText::notice(failure));
    });
    // The lambda does not use this object, but naming it as context ends the notices when the
    // presenter is destroyed.
    connect(&connection, &Connection::degraded, this,
            [](const Failure &why) { Overlay::instance().showInfo(FailureText::notice(why)); });
    connect(&connection, &Connection::restored, this,
            [] { Overlay::instance().showSuccess(QStringLiteral("已恢复连接")); });
    connect(&connection, &Connection::refused, this, [](const ServiceRefusal &why) { QivCommon::dealRes(why); });
}
