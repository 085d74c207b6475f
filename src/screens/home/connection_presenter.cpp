#include "connection_presenter.h"

#include "failure_text.h"
#include "shared/QivCommon.h"
#include "service/service_refusal.h"
#include "shared/overlay.h"

namespace {
// The busy text of a state, or nothing.
QString busyText(Connection::State state)
{
    switch (state) {
    case Connection::State::Fetching:
        return QStringLiteral("正在获取线路信息中...");
    case Connection::State::Stopping:
        return QStringLiteral("正在清除缓存...");
    case Connection::State::Reconnecting:
        return QStringLiteral("连接中断，正在重新连接...");
    default:
        return {};
    }
}
}

ConnectionPresenter::ConnectionPresenter(Connection &connection, QObject *parent)
    : QObject(parent), m_connection(connection), m_shown(connection.state())
{
    connect(&connection, &Connection::changed, this, &ConnectionPresenter::onChanged);
    connect(&connection, &Connection::failed, this, [this](const Failure &failure) {
        if (m_connection.state() != Connection::State::Ending) // the window is going
            Overlay::instance().showError(FailureText::notice(failure));
    });
    connect(&connection, &Connection::degraded, this,
            [](const Failure &why) { Overlay::instance().showInfo(FailureText::notice(why)); });
    connect(&connection, &Connection::restored, this,
            [] { Overlay::instance().showSuccess(QStringLiteral("已恢复连接")); });
    connect(&connection, &Connection::refused, this, [](const BaseResponse &answer) { QivCommon::dealRes(ServiceRefusal::fromEnvelope(answer)); });
}

void ConnectionPresenter::onChanged()
{
    const Connection::State state = m_connection.state();
    if (state == m_shown)
        return;
    m_busy.release();
    m_shown = state;
    if (const QString text = busyText(state); !text.isEmpty())
        m_busy.show(text);
}
