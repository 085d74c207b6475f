/*
 * Keeps the service's lines as checked JSON entries and turns them into card rows, one line being
 * marked by its id. An answer from the service replaces the entries, while a click or a stored
 * choice moves the mark; each such change emits changed(), which refills the card model. Entries
 * and mark are independent: either may come first, and the mark may name a line that the list does
 * not hold.
 */
#include "recent_connection_state.h"
#include "lines/LineSelectEvent.h"
#include "entity/server_entity.h"
#include "shared/QivCommon.h"
#include "shared/global_config.h"
#include "service/lines_api.h"
#include "base/log.h"
#include "shared/overlay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantMap>

RecentConnectionState::RecentConnectionState(QObject *parent)
    : QObject(parent)
    , m_cardModel({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("region"), QStringLiteral("title"),
                   QStringLiteral("countText"), QStringLiteral("abnormal"), QStringLiteral("marked"),
                   QStringLiteral("flag")},
                  QStringLiteral("id"))
{
    // The model has no other source of rows, so code that alters the entries or the mark must emit
    // changed(), or the strip keeps showing the old cards.
    connect(this, &RecentConnectionState::changed, this, [this] { m_cardModel.setRows(cards()); });
}

void RecentConnectionState::setIsConnected(bool connected)
{
    if (m_isConnected == connected)
        return;
    m_isConnected = connected;
    emit changed();
}

QVariantList RecentConnectionState::serverList() const
{
    QVariantList out;
    for (const QJsonObject &e : m_serverList)
        out.append(e.toVariantMap());
    return out;
}

QVariantList RecentConnectionState::cards() const
{
    QVariantList out;
    out.reserve(m_serverList.size());
    for (const QJsonObject &e : m_serverList) {
        const QString id = Lines::idText(e.value(u"id"));
        // Ids are compared as text because an entry's id may be a number or a string. Entries
        // sharing an id are all marked; markedIndex() then reports the first.
        const bool marked = m_selectedId && *m_selectedId == id;
        const QString name = e.value(u"name").toString();
        const QString region = e.value(u"region").toString();
        // An entry has a status only if its line had one. A missing status reads as 0 through
        // toInteger(), so such a card is not abnormal.
        const QJsonValue status = e.value(u"status");
        out.append(QVariantMap{
            {QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("region"), region},
            {QStringLiteral("title"), QString(name + u'-' + region)},
            {QStringLiteral("countText"),
             QStringLiteral(" [ %1人正在连接 ]").arg(e.value(u"userCount").toInteger())},
            {QStringLiteral("abnormal"), Lines::isInteger(status) && status.toInteger() == -1},
            {QStringLiteral("marked"), marked},
            {QStringLiteral("flag"), Lines::flagKey(name)},
        });
    }
    return out;
}

int RecentConnectionState::markedIndex() const
{
    if (!m_selectedId)
        return -1;
    for (qsizetype i = 0; i < m_serverList.size(); ++i)
        if (Lines::idText(m_serverList.at(i).value(u"id")) == *m_selectedId)
            return int(i);
    // The mark is kept even when no entry matches it, so a later answer that holds the line gives
    // it an index again.
    return -1;
}

void RecentConnectionState::initState()
{
    getServerList();
    _getDefSelectLine();
    GlobalConfig::eventBus().on<LineSelectEvent>(this, [this](const LineSelectEvent &) {
        _getDefSelectLine();
    });
}

void RecentConnectionState::getServerList()
{
    // With two calls under way the serials are 1 and 2. Answer 1 finds m_serial at 2 and is
    // dropped, whichever answer arrives first.
    const quint64 serial = ++m_serial;
    LinesApi::lines(this, [this, serial](const ServiceReply<QJsonArray> &reply) {
        if (serial != m_serial)
            return; // a later refresh is under way; its answer fills the strip
        // A refused list empties the strip without a message.
        const QJsonArray list = reply.ok() ? reply.value() : QJsonArray();
        Log::line(QStringLiteral("res>>>>")
                  + QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
        m_serverList.clear();
        for (qsizetype i = 0; i < list.size(); ++i) {
            QString problem;
            if (auto entry = entryFromLine(list.at(i), &problem))
                m_serverList.append(*entry);
            else
                Log::line(Lines::skipLine(i, problem));
        }
        emit changed();
    });
}

void RecentConnectionState::_getDefSelectLine()
{
    const std::optional<QString> stored = QivCommon::getStorage();
    // Without a stored id the earlier mark stays; an unchanged id needs no refill of the cards.
    if (!stored || stored == m_selectedId)
        return;
    m_selectedId = stored;
    emit changed();
}

void RecentConnectionState::choose(int index)
{
    if (index < 0 || index >= m_serverList.size())
        return;
    Overlay::instance().dismiss();
    if (m_isConnected) {
        Overlay::instance().showInfo(QStringLiteral("请先断开VPN以后再切换节点！"));
        return;
    }
    const QJsonObject entry = m_serverList.at(index);
    const QString id = Lines::idText(entry.value(u"id"));
    // The mark is set here directly, since this method fires no LineSelectEvent that would bring
    // it back through _getDefSelectLine().
    m_selectedId = id;
    emit changed();
    const QString name = entry.value(u"name").toString();
    Lines::choose(jsonToText(entry.value(u"ssrAddress")), id, name, entry.value(u"region").toString());
    Overlay::instance().showSuccess(QStringLiteral("已为您切换至【") + name + QStringLiteral("】线路"));
}

std::optional<QJsonObject> RecentConnectionState::entryFromLine(const QJsonValue &line, QString *problem)
{
    auto fail = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    // This check precedes toObject(), which turns a value that is not an object into an empty one;
    // the reason given would then be a missing id.
    if (QString why = Lines::lineProblem(line, {}); !why.isEmpty())
        return fail(why);
    const QJsonObject o = line.toObject();
    // The id is what a choice stores, so a card without a usable one cannot be offered.
    const QJsonValue id = o.value(u"id");
    if (id.isUndefined() || id.isNull())
        return fail(QStringLiteral("缺少 id"));
    // Both 7 and "7" are accepted, while an empty text is refused.
    if (!Lines::isInteger(id) && !(id.isString() && !id.toString().isEmpty()))
        return fail(QStringLiteral("id 不是整数或文本"));
    if (QString why = Lines::lineProblem(line, {{"lineName", false}, {"lineRegion", false}, {"userCount", true}});
        !why.isEmpty())
        return fail(why);

    // The line's field names end here: cards(), markedIndex() and choose() read the entry's own
    // keys, so a renamed key must change there too.
    QJsonObject entry{{QStringLiteral("id"), id},
                      {QStringLiteral("name"), o.value(u"lineName")},
                      {QStringLiteral("region"), o.value(u"lineRegion")},
                      {QStringLiteral("userCount"), o.value(u"userCount")},
                      {QStringLiteral("ssrAddress"), o.value(u"ssrAddress")}};
    if (o.contains(u"status"))
        entry.insert(QStringLiteral("status"), o.value(u"status"));
    return entry;
}
