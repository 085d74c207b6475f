#include "transparent_config.h"

#include "line_config/config_check.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using ConfigCheck::keyFor;

QJsonValue valueOf(const QJsonObject &object, const QString &name)
{
    const auto key = keyFor(object, name);
    return key ? object.value(*key) : QJsonValue();
}

// The core takes a port as a number or as a text ("10808").
quint16 portOf(const QJsonObject &inbound)
{
    const QJsonValue port = valueOf(inbound, QStringLiteral("port"));
    const int n = port.isString() ? port.toString().toInt() : port.toInt();
    return n > 0 && n <= 65535 ? quint16(n) : 0;
}

QJsonObject dokodemo(const QString &tag, const QString &listen, quint16 port, const QJsonObject &settings,
                     const QJsonValue &sniffing)
{
    QJsonObject inbound{{u"tag"_qs, tag},
                        {u"protocol"_qs, u"dokodemo-door"_qs},
                        {u"listen"_qs, listen},
                        {u"port"_qs, port},
                        {u"settings"_qs, settings}};
    if (!sniffing.isUndefined() && !sniffing.isNull())
        inbound.insert(u"sniffing"_qs, sniffing);
    return inbound;
}

// A connection that reaches a transparent inbound without the table's redirect has the inbound
// itself as its destination: followed out, the core would connect to itself until it runs out of
// descriptors. Such destinations go nowhere, whatever the line's own rules say.
void neverLoopback(QJsonObject &root, const QJsonArray &tags)
{
    using namespace TransparentConfig;
    // The core takes "outbound", then "outboundDetour", then "outbounds", the first as its
    // default: at the end of "outbounds" the blackhole is never the default.
    const QString outboundsKey = keyFor(root, QStringLiteral("outbounds")).value_or(u"outbounds"_qs);
    QJsonArray outbounds = root.value(outboundsKey).toArray();
    outbounds.append(QJsonObject{{u"tag"_qs, QString::fromLatin1(kBlackholeTag)}, {u"protocol"_qs, u"blackhole"_qs}});
    root.insert(outboundsKey, outbounds);

    // The core reads "rules" before the older "settings.rules": first here is first of all.
    const QString routingKey = keyFor(root, QStringLiteral("routing")).value_or(u"routing"_qs);
    QJsonObject routing = root.value(routingKey).toObject();
    const QString rulesKey = keyFor(routing, QStringLiteral("rules")).value_or(u"rules"_qs);
    QJsonArray rules = routing.value(rulesKey).toArray();
    rules.prepend(QJsonObject{{u"type"_qs, u"field"_qs},
                              {u"inboundTag"_qs, tags},
                              {u"ip"_qs, QJsonArray{u"127.0.0.0/8"_qs, u"::1/128"_qs}},
                              {u"outboundTag"_qs, QString::fromLatin1(kBlackholeTag)}});
    routing.insert(rulesKey, rules);
    root.insert(routingKey, routing);
}

}

std::optional<TransparentConfig::Added> TransparentConfig::add(const QString &config, const Inbounds &in, QString *error)
{
    const QJsonDocument doc = QJsonDocument::fromJson(config.toUtf8());
    if (!doc.isObject()) {
        *error = QStringLiteral("the configuration is not a JSON object");
        return std::nullopt;
    }
    QJsonObject root = doc.object();

    // The core reads "inbound", "inboundDetour" and "inbounds" alike and runs them all, so the new
    // ones go into "inbounds" whatever the others use.
    const QString listKey = keyFor(root, QStringLiteral("inbounds")).value_or(u"inbounds"_qs);
    QJsonArray list = root.value(listKey).toArray();

    QJsonObject socks;
    QList<QJsonObject> candidates;
    if (const QJsonValue single = valueOf(root, QStringLiteral("inbound")); single.isObject())
        candidates << single.toObject();
    for (const QString &name : {u"inboundDetour"_qs, u"inbounds"_qs})
        for (const QJsonValue &v : valueOf(root, name).toArray())
            candidates << v.toObject();
    for (const QJsonObject &inbound : std::as_const(candidates))
        if (portOf(inbound) == in.socksPort) {
            socks = inbound;
            break;
        }
    if (socks.isEmpty()) {
        *error = QStringLiteral("no inbound listens on port %1").arg(in.socksPort);
        return std::nullopt;
    }
    const QJsonValue sniffing = valueOf(socks, QStringLiteral("sniffing"));

    // The tags of the new inbounds, in the order they are added.
    QJsonArray added;
    const auto add = [&](const char *tag, const QString &listen, quint16 port, const QJsonObject &settings,
                         const QJsonValue &sniffing) {
        QJsonObject inbound = dokodemo(tag, listen, port, settings, sniffing);
        if (in.tproxy && port == in.tcpPort)
            inbound.insert(u"streamSettings"_qs, QJsonObject{{u"sockopt"_qs, QJsonObject{{u"tproxy"_qs, u"tproxy"_qs}}}});
        list.append(inbound);
        added.append(QString::fromLatin1(tag));
    };
    const QJsonObject followed{{u"network"_qs, in.tproxy ? u"tcp,udp"_qs : u"tcp"_qs}, {u"followRedirect"_qs, true}};
    add(kTcpTag, u"127.0.0.1"_qs, in.tcpPort, followed, sniffing);
    if (in.tproxy && in.ipv6)
        add(kTcp6Tag, u"::1"_qs, in.tcpPort, followed, sniffing);
    const QJsonObject dns{{u"address"_qs, in.dnsServer}, {u"port"_qs, 53}, {u"network"_qs, u"tcp,udp"_qs}};
    add(kDnsTag, u"127.0.0.1"_qs, in.dnsPort, dns, QJsonValue());
    if (in.ipv6)
        add(kDns6Tag, u"::1"_qs, in.dnsPort, dns, QJsonValue());
    root.insert(listKey, list);

    const auto alsoV6 = [&](quint16 port) { return in.ipv6 ? QStringLiteral(" and [::1]:%1").arg(port) : QString(); };
    QStringList changes{QStringLiteral("added the transparent inbounds: %1 on 127.0.0.1:%2%3, DNS on 127.0.0.1:%4%5 to %6")
                            .arg(in.tproxy ? u"TCP and UDP through TPROXY"_qs : u"TCP"_qs)
                            .arg(in.tcpPort)
                            .arg(in.tproxy ? alsoV6(in.tcpPort) : QString())
                            .arg(in.dnsPort)
                            .arg(alsoV6(in.dnsPort))
                            .arg(in.dnsServer)};

    // Routing rules that name the SOCKS inbound take the new ones as well (the loopback rule
    // below goes before them all).
    const QString socksTag = valueOf(socks, QStringLiteral("tag")).toString();
    const auto routingKey = keyFor(root, QStringLiteral("routing"));
    if (!socksTag.isEmpty() && routingKey) {
        QJsonObject routing = root.value(*routingKey).toObject();
        const auto rulesKey = keyFor(routing, QStringLiteral("rules"));
        QJsonArray rules = rulesKey ? routing.value(*rulesKey).toArray() : QJsonArray();
        int named = 0;
        for (qsizetype i = 0; i < rules.size(); ++i) {
            QJsonObject rule = rules.at(i).toObject();
            const auto tagKey = keyFor(rule, QStringLiteral("inboundTag"));
            if (!tagKey)
                continue;
            const QJsonValue tags = rule.value(*tagKey);
            QJsonArray list = tags.isString() ? QJsonArray{tags} : tags.toArray();
            if (!list.contains(socksTag))
                continue;
            for (const QJsonValue &tag : std::as_const(added))
                list.append(tag);
            rule.insert(*tagKey, list);
            rules.replace(i, rule);
            ++named;
        }
        if (named > 0) {
            routing.insert(*rulesKey, rules);
            root.insert(*routingKey, routing);
            changes << QStringLiteral("%1 routing rules for inbound \"%2\" also take the transparent inbounds").arg(named).arg(socksTag);
        }
    }
    neverLoopback(root, added);
    changes << QStringLiteral("loopback destinations of the transparent inbounds go to the blackhole outbound \"%1\"").arg(QString::fromLatin1(kBlackholeTag));
    return Added{QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)), changes};
}
