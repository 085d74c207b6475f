#include "config_check.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>
#include <vector>

namespace {

using ConfigCheck::Refusal;
using ConfigCheck::keyFor;

Refusal malformed(const QString &detail)
{
    return {Failure::Kind::ConfigMalformed, detail};
}

// Text from the service as a log line shows it: short, and unable to start a line of its own.
QString shown(const QString &text)
{
    QString out;
    const QList<uint> points = text.toUcs4();
    for (const char32_t c : points.first(qMin(points.size(), qsizetype(64))))
        out += QChar::isPrint(c) ? QString::fromUcs4(&c, 1) : QStringLiteral("?");
    return out;
}

QString shown(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().isEmpty() ? QStringLiteral("\"\"") : shown(value.toString());
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return shown(QString::fromUtf8(json.sliced(1, json.size() - 2)));
}

// Go matches a key to the core's field names under Unicode simple case folding: for those ASCII
// names that is ASCII case plus U+017F (long s) for s and U+212A (Kelvin sign) for k.
// toCaseFolded() folds alike and folds no other character to ASCII.
QString folded(const QString &key)
{
    return key.toCaseFolded();
}

int hexAt(const QByteArray &text, qsizetype pos)
{
    if (pos < 0 || pos + 4 > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = pos; i < pos + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The string whose opening quote is at `pos`, decoded as Go decodes it: half a surrogate pair
// without its other half becomes U+FFFD. Leaves `pos` after the closing quote.
QString readString(const QByteArray &text, qsizetype &pos)
{
    QString out;
    qsizetype run = ++pos; // start of the bytes taken as they are
    const auto flush = [&] { out += QString::fromUtf8(text.constData() + run, pos - run); };
    while (pos < text.size() && text[pos] != '"') {
        if (text[pos] != '\\') {
            ++pos;
            continue;
        }
        flush();
        const char escape = pos + 1 < text.size() ? text[pos + 1] : '\0';
        pos = qMin(pos + 2, text.size());
        switch (escape) {
        case 'b': out += u'\b'; break;
        case 'f': out += u'\f'; break;
        case 'n': out += u'\n'; break;
        case 'r': out += u'\r'; break;
        case 't': out += u'\t'; break;
        case 'u': {
            const int unit = hexAt(text, pos);
            pos = qMin(pos + 4, text.size());
            const bool pairFollows = text.mid(pos, 2) == "\\u" && QChar::isLowSurrogate(char32_t(hexAt(text, pos + 2)));
            if (unit >= 0 && !QChar::isSurrogate(char32_t(unit))) {
                out += QChar(char16_t(unit));
            } else if (unit >= 0 && QChar::isHighSurrogate(char32_t(unit)) && pairFollows) {
                out += QChar(char16_t(unit));
                out += QChar(char16_t(hexAt(text, pos + 2)));
                pos += 6;
            } else {
                out += QChar(QChar::ReplacementCharacter);
            }
            break;
        }
        default: out += QLatin1Char(escape); // " \ /
        }
        run = pos;
    }
    flush();
    pos = qMin(pos + 1, text.size());
    return out;
}

struct Duplicate
{
    QString first;
    QString second;
};

// Qt keeps only one of two equal keys, so they are looked for in the text itself. The text has
// passed QJsonDocument already: following strings and nesting is enough.
std::optional<Duplicate> duplicateKey(const QByteArray &text)
{
    struct Level
    {
        bool object;
        QHash<QString, QString> keys; // folded → as written
    };
    std::vector<Level> levels;
    bool keyNext = false; // only ever true inside an object
    for (qsizetype pos = 0; pos < text.size();) {
        const char c = text[pos];
        if (c == '"') {
            const QString string = readString(text, pos);
            if (keyNext) {
                keyNext = false;
                auto &keys = levels.back().keys;
                const QString key = folded(string);
                if (const auto seen = keys.constFind(key); seen != keys.cend())
                    return Duplicate{*seen, string};
                keys.insert(key, string);
            }
            continue;
        }
        ++pos;
        switch (c) {
        case '{':
            levels.push_back({true, {}});
            keyNext = true;
            break;
        case '[':
            levels.push_back({false, {}});
            break;
        case '}':
        case ']':
            if (!levels.empty())
                levels.pop_back();
            keyNext = false;
            break;
        case ',':
            keyNext = !levels.empty() && levels.back().object;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

// Qt also reads forms that Go reads as another address or not at all ("0177.0.0.1", "127.1",
// "::1%lo"): only an address written as Qt writes it back counts.
bool isLoopback(const QString &address)
{
    const QHostAddress host(address);
    return host.isLoopback() && host.scopeId().isEmpty() && host.toString() == address;
}

// Without "listen" (or with null) the core listens on every address.
void bindToLoopback(QJsonObject &inbound, const QString &label, QStringList &changes)
{
    const auto key = keyFor(inbound, QStringLiteral("listen"));
    const QJsonValue listen = key ? inbound.value(*key) : QJsonValue(QJsonValue::Undefined);
    if (listen.isString() && isLoopback(listen.toString()))
        return;
    inbound.insert(key.value_or(QStringLiteral("listen")), QStringLiteral("127.0.0.1"));
    changes << QStringLiteral("%1 listened on %2: moved to 127.0.0.1")
                   .arg(label, key ? shown(listen) : QStringLiteral("every address (no listen)"));
}

// "" and "none" name no file: the core then writes to its output, or nothing.
void dropLogFiles(QJsonObject &root, QStringList &changes)
{
    const auto key = keyFor(root, QStringLiteral("log"));
    if (!key || !root.value(*key).isObject())
        return;
    QJsonObject log = root.value(*key).toObject();
    for (const QString &name : {QStringLiteral("access"), QStringLiteral("error")}) {
        const auto entry = keyFor(log, name);
        if (!entry)
            continue;
        const QJsonValue file = log.value(*entry);
        if (file.isNull() || (file.isString() && (file.toString().isEmpty() || file.toString() == u"none")))
            continue;
        log.remove(*entry);
        changes << QStringLiteral("log.%1 dropped: the core would write its log to %2").arg(name, shown(file));
    }
    root.insert(*key, log);
}

}

std::variant<ConfigCheck::Refusal, ConfigCheck::Reviewed> ConfigCheck::review(const QString &config)
{
    const QByteArray text = config.toUtf8(); // the bytes the core will read
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return malformed(QStringLiteral("the configuration is not JSON: ") + error.errorString());
    if (!doc.isObject())
        return malformed(QStringLiteral("the configuration is not a JSON object"));
    if (const auto twice = duplicateKey(text))
        return malformed(QStringLiteral("one object holds \"%1\" and \"%2\", which the core reads as one key")
                             .arg(shown(twice->first), shown(twice->second)));

    QJsonObject root = doc.object();
    QStringList changes;
    qsizetype inbounds = 0;
    // V2Ray 4 still reads the older "inbound" (one) and "inboundDetour" (a list) beside "inbounds".
    if (const auto key = keyFor(root, QStringLiteral("inbound")); key && !root.value(*key).isNull()) {
        if (!root.value(*key).isObject())
            return malformed(QStringLiteral("the older inbound is not an object"));
        QJsonObject inbound = root.value(*key).toObject();
        bindToLoopback(inbound, QStringLiteral("the older inbound"), changes);
        root.insert(*key, inbound);
        ++inbounds;
    }
    const std::pair<QString, QString> lists[] = {{QStringLiteral("inboundDetour"), QStringLiteral("inbound detour %1")},
                                                 {QStringLiteral("inbounds"), QStringLiteral("inbound %1")}};
    for (const auto &[name, label] : lists) {
        const auto key = keyFor(root, name);
        if (!key || root.value(*key).isNull())
            continue;
        if (!root.value(*key).isArray())
            return malformed(QStringLiteral("%1 is not a list").arg(name));
        QJsonArray list = root.value(*key).toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (!list.at(i).isObject())
                return malformed(label.arg(i) + QStringLiteral(" is not an object"));
            QJsonObject inbound = list.at(i).toObject();
            bindToLoopback(inbound, label.arg(i), changes);
            list.replace(i, inbound);
        }
        root.insert(*key, list);
        inbounds += list.size();
    }
    if (inbounds == 0)
        return Refusal{Failure::Kind::ConfigNoInbound, QStringLiteral("the configuration has no inbound")};

    dropLogFiles(root, changes);
    if (const auto key = keyFor(root, QStringLiteral("reverse")); key && !root.value(*key).isNull()) {
        root.remove(*key);
        changes << QStringLiteral("reverse dropped: its bridge or portal would open this machine and its network to the service");
    }
    if (changes.isEmpty())
        return Reviewed{config, {}};
    return Reviewed{QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)), changes};
}

std::optional<QString> ConfigCheck::keyFor(const QJsonObject &object, const QString &name)
{
    const QString wanted = folded(name);
    for (const QString &key : object.keys())
        if (folded(key) == wanted)
            return key;
    return std::nullopt;
}
