#include "server_list_page_state.h"
#include "lines/LineSelectEvent.h"
#include "shared/global_config.h"
#include "service/lines_api.h"
#include "base/log.h"
#include "shared/navigator.h"
#include "shared/overlay.h"

#include <QVariantMap>

ServerListPageState::ServerListPageState(QObject *parent)
    : QObject(parent)
{
}

QVariantList ServerListPageState::cards() const
{
    QVariantList out;
    out.reserve(m_lines.size());
    for (const ServerEntity &e : m_lines) {
        out.append(QVariantMap{
            {QStringLiteral("id"), QString::number(e.id)},
            {QStringLiteral("name"), e.name},
            {QStringLiteral("cipher"), e.cipher},
            {QStringLiteral("show"), e.show},
            {QStringLiteral("countText"), QStringLiteral("【%1人】").arg(e.show)},
            {QStringLiteral("regionText"), QString(u" - " + e.cipher)},
            {QStringLiteral("flag"), Lines::flagKey(e.name)},
        });
    }
    return out;
}

void ServerListPageState::initState()
{
    _getLines();
}

void ServerListPageState::_getLines()
{
    m_busy.show(QStringLiteral("线路信息查询中..."));
    // The shown cards stay choosable until the answer replaces them, so the list is not emptied
    // here: a click during a load chooses the card that was clicked.
    const quint64 serial = ++m_serial;
    LinesApi::lines(this, [this, serial](const ServiceReply<QJsonArray> &reply) {
        if (serial != m_serial)
            return; // a later refresh is under way; its answer fills the list
        m_busy.release();
        m_lines.clear();
        // A refused list empties the page without a message.
        const QJsonArray list = reply.ok() ? reply.value() : QJsonArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            QString problem;
            if (auto entity = ServerEntity::fromLine(list.at(i), &problem))
                m_lines.append(*entity);
            else
                Log::line(Lines::skipLine(i, problem));
        }
        emit linesChanged();
    });
}

void ServerListPageState::choose(int index)
{
    if (index < 0 || index >= m_lines.size())
        return;
    const ServerEntity line = m_lines.at(index); // the page may be gone after pop()
    Lines::choose(line.host, QString::number(line.id), line.name, line.cipher);
    GlobalConfig::eventBus().fire<LineSelectEvent>();
    Navigator::instance().pop();
    Overlay::instance().showSuccess(QStringLiteral("已为您切换至【") + line.name + QStringLiteral("】加速节点"));
}
