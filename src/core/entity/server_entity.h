#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <initializer_list>
#include <optional>

// One line (proxy server) of the service as the line list page keeps it. Field names are the JSON
// keys; the fields nothing reads hold fixed placeholder values.
struct ServerEntity
{
    qint64 id = 0;
    QStringList group_id;
    qint64 parent_id = 0;
    QStringList tags;
    QString name;
    QString rate;
    QString host;
    qint64 port = 0;
    qint64 server_port = 0;
    QString cipher;
    qint64 show = 0;
    qint64 sort = 0;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    QString type;
    QString last_check_at;

    // Keys in declaration order; a QVariantMap would sort them.
    using OrderedMap = QList<QPair<QString, QVariant>>;
    OrderedMap toMap() const;
    // One JSON object whose members keep the declaration order.
    QString toJson() const;

    // Builds the record from a line object of the lines answer. When a member is missing or of
    // another JSON type, returns nothing and says which member in problem.
    static std::optional<ServerEntity> fromLine(const QJsonValue &line, QString *problem = nullptr);

    bool operator==(const ServerEntity &) const = default;
};

namespace Lines {
inline constexpr char kLinesPath[] = "/ssr-line/lines";

// A JSON number holding a whole value that fits 64 bits.
bool isInteger(const QJsonValue &value);
struct Member
{
    const char *key;
    bool integer; // otherwise a text
};
// What makes a line object unusable: not an object, or the first of the required members that
// is missing or of another type (see memberProblem); empty when it is fine.
QString lineProblem(const QJsonValue &line, std::initializer_list<Member> required);
// What is wrong with a member that must be an integer (or a text): "缺少 key" when it is missing
// or null, "key 不是整数" / "key 不是文本" for another JSON type; empty when it is fine.
QString memberProblem(const QJsonObject &line, const char *key, bool integer);
// The decimal text of an id as it is stored under "defLineId" (integers exactly, others as text).
QString idText(const QJsonValue &id);
// "assets/flags/<name>.png", or the empty text when the name cannot be a flag's file name
// (flags are named by lower-case country code, so the name is looked up in lower case).
QString flagKey(const QString &lineName);
// "跳过无效线路（第 n 条）：..." for the client's log.
QString skipLine(qsizetype index, const QString &problem);

// Makes the line the default one: "defLine", "defLineId", "defRegion", in this order. The writes
// are visible to every read that starts afterwards.
void choose(const QString &address, const QString &idText, const QString &name, const QString &region);
}
