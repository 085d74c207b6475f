/*
 * Refuses a configuration when an inbound it finds does not listen on a loopback address. The
 * inbounds of three keys are gathered into one list and checked in order; the first refusal ends
 * the check and carries one text for the user and one for the log.
 */
#include "config_check.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

std::optional<ConfigCheck::Refusal> checkInbound(const QJsonValue &inbound, qsizetype index)
{
    if (!inbound.isObject())
        return ConfigCheck::Refusal{QStringLiteral("线路配置格式错误"),
                                    QStringLiteral("inbound %1 is not an object").arg(index)};
    // Without "listen" the core listens on every address.
    const QJsonValue listen = inbound.toObject().value(u"listen");
    const QString address = listen.isString() ? listen.toString() : QStringLiteral("0.0.0.0");
    if (QHostAddress(address).isLoopback())
        return std::nullopt;
    return ConfigCheck::Refusal{
        QStringLiteral("线路配置不安全：代理入口监听在本机以外的地址 %1").arg(address.left(64)),
        QStringLiteral("inbound %1 listens on %2, not on a loopback address").arg(index).arg(address.left(200))};
}

}

std::optional<ConfigCheck::Refusal> ConfigCheck::check(const QString &config)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(config.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Refusal{QStringLiteral("线路配置格式错误"),
                       QStringLiteral("the configuration is not a JSON object: ") + error.errorString()};
    const QJsonObject root = doc.object();
    // V2Ray 4 still reads the older "inbound" and "inboundDetour" beside "inbounds".
    QJsonArray inbounds = root.value(u"inbounds").toArray();
    // Put in front, so it is index 0 in a refusal and the first entry of inbounds becomes 1.
    if (root.contains(u"inbound"))
        inbounds.prepend(root.value(u"inbound"));
    for (const QJsonValue &detour : root.value(u"inboundDetour").toArray())
        inbounds.append(detour);
    if (inbounds.isEmpty())
        return Refusal{QStringLiteral("线路配置中没有代理入口"), QStringLiteral("the configuration has no inbound")};
    for (qsizetype i = 0; i < inbounds.size(); ++i)
        if (auto refusal = checkInbound(inbounds.at(i), i))
            return refusal;
    return std::nullopt;
}
