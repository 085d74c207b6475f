/*
 * Turns a line object from the service into a record, and a record back into JSON text with its
 * members in a fixed order. fromLine lets lineProblem vet the object first, so the reads after it
 * need no type checks of their own. Problems travel as texts, and an empty text means the input
 * passed. The remaining helpers format ids, flag paths and log lines, and choose stores the
 * default line through Preferences.
 */
#include "server_entity.h"
#include "service/preferences.h"
#include "service/http/base_res.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {
QJsonValue toJsonValue(const QVariant &v)
{
    // Must come before the text fallback: QVariant turns a string list into text only when it
    // holds exactly one item.
    if (v.typeId() == QMetaType::QStringList)
        return QJsonArray::fromStringList(v.toStringList());
    // qint64 is long long, so ids, ports and times become JSON numbers here instead of quoted
    // text.
    if (v.typeId() == QMetaType::LongLong)
        return QJsonValue(v.toLongLong());
    return QJsonValue(v.toString());
}

// A single value as compact JSON text (QJsonDocument only encodes arrays and objects).
QString encode(const QJsonValue &v)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    // Compact output puts one bracket at each end and no line break, so ["a"] loses its first and
    // last byte and leaves "a" with its quotes.
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}
}

ServerEntity::OrderedMap ServerEntity::toMap() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("group_id"), group_id},
        {QStringLiteral("parent_id"), parent_id},
        {QStringLiteral("tags"), tags},
        {QStringLiteral("name"), name},
        {QStringLiteral("rate"), rate},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("server_port"), server_port},
        {QStringLiteral("cipher"), cipher},
        {QStringLiteral("show"), show},
        {QStringLiteral("sort"), sort},
        {QStringLiteral("created_at"), created_at},
        {QStringLiteral("updated_at"), updated_at},
        {QStringLiteral("type"), type},
        {QStringLiteral("last_check_at"), last_check_at},
    };
}

QString ServerEntity::toJson() const
{
    // Joined by hand because QJsonObject would sort the keys. Both key and value pass through
    // encode, which does the quoting and escaping.
    QStringList members;
    for (const auto &[key, value] : toMap())
        members << encode(key) + u':' + encode(toJsonValue(value));
    return u'{' + members.join(u',') + u'}';
}

std::optional<ServerEntity> ServerEntity::fromLine(const QJsonValue &line, QString *problem)
{
    // Empty texts pass this check; only a missing, null or wrongly typed member rejects the line.
    const QString why = Lines::lineProblem(line, {{"id", true}, {"lineName", false}, {"lineRegion", false},
                                                  {"userCount", true}, {"ssrAddress", false}, {"tags", false}});
    if (!why.isEmpty()) {
        if (problem)
            *problem = why;
        return std::nullopt;
    }
    const QJsonObject o = line.toObject();

    ServerEntity e;
    e.id = o.value(u"id").toInteger();
    e.group_id = QStringList{QString::number(e.id)};
    // An empty text therefore gives a list of one empty tag, not an empty list.
    e.tags = o.value(u"tags").toString().split(u','); // empty pieces are kept
    e.name = o.value(u"lineName").toString();
    e.host = o.value(u"ssrAddress").toString();
    // The region is kept in cipher and the user count in show, so toJson writes them under those
    // keys.
    e.cipher = o.value(u"lineRegion").toString();
    e.show = o.value(u"userCount").toInteger();
    return e;
}

// Asks twice with different defaults: 2.5 gives 0 and then 1 and fails, while a real 0 gives 0
// both times and passes.
bool Lines::isInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    // toInteger() falls back to its default for fractions and out-of-range values.
    return value.toInteger(0) == value.toInteger(1);
}

QString Lines::lineProblem(const QJsonValue &line, std::initializer_list<Member> required)
{
    if (!line.isObject())
        return QStringLiteral("不是 JSON 对象");
    const QJsonObject o = line.toObject();
    for (const Member &m : required)
        if (QString why = memberProblem(o, m.key, m.integer); !why.isEmpty())
            return why;
    return {};
}

// Missing and null are both "缺少": a service sends null for members it has no value for.
QString Lines::memberProblem(const QJsonObject &line, const char *key, bool integer)
{
    const QString name = QString::fromLatin1(key);
    const QJsonValue v = line.value(name);
    if (v.isUndefined() || v.isNull())
        return QStringLiteral("缺少 ") + name;
    if (integer ? !isInteger(v) : !v.isString())
        return name + (integer ? QStringLiteral(" 不是整数") : QStringLiteral(" 不是文本"));
    return {};
}

QString Lines::idText(const QJsonValue &id)
{
    return isInteger(id) ? QString::number(id.toInteger()) : jsonToText(id);
}

QString Lines::flagKey(const QString &lineName)
{
    // By hand, not a regular expression: the first one compiled brings the matcher's JIT into the
    // start-up for a handful of names.
    const QString base = lineName.toLower();
    // all_of is true for an empty range, hence the separate test for an empty name. Dots, slashes
    // and spaces are refused, so the path stays inside the flags folder: "US" gives
    // assets/flags/us.png, "Hong Kong" gives an empty text.
    const bool plain = !base.isEmpty() && std::all_of(base.cbegin(), base.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
    });
    if (!plain)
        return {};
    return QStringLiteral("assets/flags/") + base + QStringLiteral(".png");
}

QString Lines::skipLine(qsizetype index, const QString &problem)
{
    // The index counts from 0 and the log from 1. The problem is filled in last, so a percent
    // sequence inside it is not taken for a placeholder.
    return QStringLiteral("跳过无效线路（第 %1 条）：%2").arg(index + 1).arg(problem);
}

void Lines::choose(const QString &address, const QString &idText, const QString &name, const QString &region)
{
    Preferences::write(QString::fromLatin1(kDefLineKey), address);
    Preferences::write(QString::fromLatin1(kDefLineIdKey), idText);
    // Name "US" with region "West" is stored as "US-West".
    Preferences::write(QString::fromLatin1(kDefRegionKey), name + u'-' + region);
}
