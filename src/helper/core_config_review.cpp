/*
 * Checks a core configuration and hands back a re-serialised copy, or the reason for refusing it.
 * The Review constructor first notes which sockopt objects may ask for TPROXY; walk() then goes
 * through the whole tree and stops at the first refusal. Both build their paths from case-folded
 * keys, so a path noted by the first matches the one reached by the second. The result is written
 * from the parsed tree, so it holds what was checked and not the input bytes.
 */
#include "core_config_review.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace vorlune::transparent {

namespace {

QString folded(const QString &key)
{
    return key.toCaseFolded();
}

// The object's value for a key given in any case; undefined when none.
QJsonValue field(const QJsonObject &object, const QString &name)
{
    // The name has to be passed in folded form. The first match wins; a second spelling such as
    // "Listen" beside "listen" is refused later by walk().
    for (auto it = object.begin(); it != object.end(); ++it)
        if (folded(it.key()) == name)
            return it.value();
    return {};
}

class Review
{
public:
    explicit Review(const QJsonObject &root)
    {
        // The sockopt of a dokodemo-door inbound on loopback may ask for TPROXY.
        const QJsonArray inbounds = field(root, u"inbounds"_qs).toArray();
        // With a matching inbound at index 1, the noted path is
        // "/inbounds/1/streamsettings/sockopt". A missing "listen" reads as an empty string and
        // earns no entry.
        for (qsizetype i = 0; i < inbounds.size(); ++i) {
            const QJsonObject inbound = inbounds.at(i).toObject();
            const QString listen = field(inbound, u"listen"_qs).toString();
            if (field(inbound, u"protocol"_qs).toString() == u"dokodemo-door"_qs
                && (listen == u"127.0.0.1"_qs || listen == u"::1"_qs))
                m_tproxyAllowed.insert(QStringLiteral("/inbounds/%1/streamsettings/sockopt").arg(i));
        }
    }

    bool walk(const QJsonValue &value, const QString &path)
    {
        if (value.isArray()) {
            const QJsonArray array = value.toArray();
            for (qsizetype i = 0; i < array.size(); ++i)
                if (!walk(array.at(i), path + u'/' + QString::number(i)))
                    return false;
            return true;
        }
        if (!value.isObject())
            return true;
        const QJsonObject object = value.toObject();
        QSet<QString> seen;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString key = folded(it.key());
            // "sockOpt" and "sockopt" are two keys to QJsonObject but one here; which of them a
            // case-insensitive reader would take is left open, so the pair is refused.
            if (seen.contains(key))
                return refuse(QStringLiteral("\"%1\" is given twice at %2").arg(it.key(), orRoot(path)));
            seen.insert(key);
            const QString at = path + u'/' + key;
            // Applies at any depth, not just under inbounds. The walk below still enters the
            // object and finds keys given twice in it.
            if (key == u"sockopt"_qs && !socketOptions(it.value(), at))
                return false;
            if (!walk(it.value(), at))
                return false;
        }
        return true;
    }

    bool tproxy() const { return m_tproxy; }
    QString refusal() const { return m_refusal; }

private:
    static QString orRoot(const QString &path) { return path.isEmpty() ? u"/"_qs : path; }

    bool refuse(const QString &why)
    {
        m_refusal = why;
        return false;
    }

    bool socketOptions(const QJsonValue &value, const QString &at)
    {
        if (!value.isObject())
            return refuse(QStringLiteral("%1 is not an object").arg(at));
        const QJsonObject options = value.toObject();
        // Compared with folded keys, so these have to stay in lower case.
        static const QSet<QString> harmless{u"tcpfastopen"_qs, u"tcpfastopenqueuelength"_qs,
                                            u"tcpkeepaliveinterval"_qs, u"acceptproxyprotocol"_qs};
        for (auto it = options.begin(); it != options.end(); ++it) {
            const QString key = folded(it.key());
            if (harmless.contains(key))
                continue;
            if (key == u"tproxy"_qs && m_tproxyAllowed.contains(at)) {
                // Once set it stays set. Another value, such as "redirect", passes without setting
                // it.
                m_tproxy = m_tproxy || it.value().toString().toCaseFolded() == u"tproxy"_qs;
                continue;
            }
            return refuse(QStringLiteral("%1 may not set \"%2\"").arg(at, it.key()));
        }
        return true;
    }

    QSet<QString> m_tproxyAllowed;
    bool m_tproxy = false;
    QString m_refusal;
};

} // namespace

ReviewedConfig reviewCoreConfig(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return {{}, QStringLiteral("the configuration is not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset)};
    if (!document.isObject())
        return {{}, QStringLiteral("the configuration is not a JSON object")};
    Review review(document.object());
    // Starts with an empty path, so top-level keys become "/inbounds" and the like, the form the
    // constructor uses.
    if (!review.walk(document.object(), {}))
        return {{}, review.refusal()};
    return {document.toJson(QJsonDocument::Compact), {}, review.tproxy()};
}

} // namespace vorlune::transparent
