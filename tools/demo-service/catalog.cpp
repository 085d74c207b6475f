/*
 * Supplies the demo service with its list of lines, its membership plans and the configuration
 * text for a v2ray core. The lines are built once in the constructor and live in the object, while
 * plans and configurations come from static functions that need no catalog. User counts are random
 * and drift each time the lines are read, so two reads can differ. Line ids and plan numbers are
 * what the lookups work with.
 */
#include "catalog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>

Catalog::Catalog(int extraLines)
{
    struct Seed
    {
        const char *name;
        const char *region;
        const char *host;
        // Without a value, lines() leaves the "status" key out of the JSON altogether instead of
        // sending a null.
        std::optional<int> status;
        const char *tags;
    };
    // Names are ISO country codes, so the client finds a flag for each.
    const Seed seeds[] = {
        {"hk", "香港 01", "hk01", 1, "流媒体,低延迟"},
        {"hk", "香港 02", "hk02", 1, "低延迟"},
        {"jp", "日本 01", "jp01", 1, "流媒体,游戏"},
        {"sg", "新加坡 01", "sg01", 1, "游戏"},
        {"us", "美国 01", "us01", 1, "流媒体,大带宽"},
        {"tw", "台湾 01", "tw01", 1, "低延迟"},
        {"kr", "韩国 01", "kr01", -1, "维护中"},
        {"de", "德国 01", "de01", std::nullopt, ""},
        {"gb", "英国 01", "gb01", 1, "流媒体"},
    };
    // The nine seeds get ids 11 to 19, so the first extra line is 20. Inserting a seed in the
    // middle shifts the ids after it.
    int id = 11;
    for (const Seed &s : seeds) {
        m_lines.append(Line{id++, QString::fromUtf8(s.name), QString::fromUtf8(s.region),
                            QString::fromUtf8(s.host) + QStringLiteral(".demo.vorlune.test"),
                            s.status, QString::fromUtf8(s.tags),
                            int(QRandomGenerator::global()->bounded(5, 120))});
    }
    for (int i = 1; i <= extraLines; ++i) {
        const QString host = QStringLiteral("x%1.demo.vorlune.test").arg(i);
        // The region number is one ahead of the host number, because 美国 01 is already a seed: x1
        // becomes 美国 02.
        m_lines.append(Line{id++, QStringLiteral("us"), QStringLiteral("美国 %1").arg(i + 1, 2, 10, QLatin1Char('0')),
                            host, 1, QString(), int(QRandomGenerator::global()->bounded(5, 120))});
    }
}

QJsonArray Catalog::lines()
{
    QJsonArray out;
    for (Line &l : m_lines) {
        // The upper bound is exclusive, so the step runs from -3 to 3. A count of 1 with a step of
        // -3 stops at 0 instead of going negative.
        l.userCount = std::max(0, l.userCount + int(QRandomGenerator::global()->bounded(-3, 4)));
        QJsonObject o{{QStringLiteral("id"), l.id},
                      {QStringLiteral("lineName"), l.name},
                      {QStringLiteral("lineRegion"), l.region},
                      {QStringLiteral("userCount"), l.userCount},
                      {QStringLiteral("ssrAddress"), l.address},
                      {QStringLiteral("tags"), l.tags}};
        if (l.status)
            o.insert(QStringLiteral("status"), *l.status);
        out.append(o);
    }
    return out;
}

bool Catalog::hasLine(int id) const
{
    return std::any_of(m_lines.begin(), m_lines.end(), [id](const Line &l) { return l.id == id; });
}

const QList<Catalog::Plan> &Catalog::plans()
{
    // Built on the first call and kept until the process ends, so the pointers handed out by
    // plan() stay valid. Each amount plus its discount equals 10 per month: 28 + 2 for 3 months,
    // 98 + 22 for 12.
    static const QList<Plan> list{
        {1, QStringLiteral("月度会员"), 10, 0, 1, QStringLiteral("一个月")},
        {2, QStringLiteral("季度会员"), 28, 2, 3, QStringLiteral("一个季度")},
        {3, QStringLiteral("年度会员"), 98, 22, 12, QStringLiteral("一年")},
    };
    return list;
}

// An unknown number gives nullptr, so callers have to test the result before using it.
const Catalog::Plan *Catalog::plan(int number)
{
    for (const Plan &p : plans())
        if (p.number == number)
            return &p;
    return nullptr;
}

QJsonArray Catalog::plansJson()
{
    QJsonArray out;
    // The discount is sent under the key "showAmount", and the plan's last text is not sent.
    for (const Plan &p : plans())
        out.append(QJsonObject{{QStringLiteral("id"), p.number},
                               {QStringLiteral("name"), p.name},
                               {QStringLiteral("amount"), p.amount},
                               {QStringLiteral("showAmount"), p.discount},
                               {QStringLiteral("months"), p.months}});
    return out;
}

// Returns the configuration as JSON text. It opens a SOCKS inbound without a password, which the
// loopback address limits to the local machine. A lineServerPort of 0 means there is no line
// server: the "proxy" outbound then connects straight out, but keeps its tag so that the rules
// still find it.
QString Catalog::v2rayConfig(quint16 socksPort, Mode mode, const QString &lineServerHost, quint16 lineServerPort)
{
    const QJsonObject inbound{
        {QStringLiteral("tag"), QStringLiteral("socks-in")},
        {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), int(socksPort)},
        {QStringLiteral("protocol"), QStringLiteral("socks")},
        {QStringLiteral("settings"),
         QJsonObject{{QStringLiteral("auth"), QStringLiteral("noauth")},
                     {QStringLiteral("udp"), false}}},
    };
    const auto freedom = [](const QString &tag) {
        return QJsonObject{{QStringLiteral("tag"), tag},
                           {QStringLiteral("protocol"), QStringLiteral("freedom")},
                           {QStringLiteral("settings"), QJsonObject{}}};
    };
    QJsonArray rules;
    // v2ray takes the first rule that matches, so the exception for geosite:cn has to stand before
    // the rule for all tcp and udp traffic; behind it, it would have no effect. That rule also
    // makes the core need its geosite data.
    if (mode == Mode::Smart)
        rules.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("field")},
                                 {QStringLiteral("domain"), QJsonArray{QStringLiteral("geosite:cn")}},
                                 {QStringLiteral("outboundTag"), QStringLiteral("direct")}});
    rules.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("field")},
                             {QStringLiteral("network"), QStringLiteral("tcp,udp")},
                             {QStringLiteral("outboundTag"), QStringLiteral("proxy")}});
    const QJsonObject config{
        {QStringLiteral("log"), QJsonObject{{QStringLiteral("loglevel"), QStringLiteral("warning")}}},
        {QStringLiteral("inbounds"), QJsonArray{inbound}},
        // The first outbound is the default one.
        {QStringLiteral("outbounds"),
         QJsonArray{lineServerPort ? QJsonObject{{QStringLiteral("tag"), QStringLiteral("proxy")},
                                                 {QStringLiteral("protocol"), QStringLiteral("socks")},
                                                 {QStringLiteral("settings"),
                                                  QJsonObject{{QStringLiteral("servers"),
                                                               QJsonArray{QJsonObject{{QStringLiteral("address"), lineServerHost},
                                                                                      {QStringLiteral("port"), int(lineServerPort)}}}}}}}
                                   : freedom(QStringLiteral("proxy")),
                    freedom(QStringLiteral("direct"))}},
        {QStringLiteral("routing"),
         QJsonObject{{QStringLiteral("domainStrategy"), QStringLiteral("AsIs")},
                     {QStringLiteral("rules"), rules}}},
    };
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Indented));
}
