#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

// What the service sells and serves: lines, membership plans, core configurations.
class Catalog
{
public:
    struct Plan
    {
        int number;
        QString name;
        int amount;
        int discount;
        int months;
        QString periodText;
    };

    enum class Mode { Smart = 1, Global = 2 };

    // extraLines more lines after the seeded ones, for trying the client with a long list.
    explicit Catalog(int extraLines = 0);

    // Each call moves the user counts a little, as a live service would.
    QJsonArray lines();
    bool hasLine(int id) const;

    static const QList<Plan> &plans();
    static const Plan *plan(int number);
    static QJsonArray plansJson();

    // A V2Ray 4.x configuration; the demo's "proxy" is a freedom outbound.
    // lineServer: "proxy" goes to this SOCKS server when its port is set, else directly.
    static QString v2rayConfig(quint16 socksPort, Mode mode, const QString &lineServerHost = {},
                               quint16 lineServerPort = 0);

private:
    struct Line
    {
        int id;
        QString name;
        QString region;
        QString address;
        std::optional<int> status;
        QString tags;
        int userCount;
    };
    QList<Line> m_lines;
};
