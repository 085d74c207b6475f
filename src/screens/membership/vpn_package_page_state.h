#pragma once
#include "service/plans_api.h"
#include "shared/overlay.h"

#include <QObject>
#include <QString>
#include <QVariantList>

// State of the membership plans page: three plan cards, the chosen one, and the order that opens
// the payment page in the browser. Made anew each time the sheet opens; answers arriving after
// the sheet has closed are dropped.
class VPNPackagePageState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(QString selectedAmount READ selectedAmount NOTIFY changed)
    Q_PROPERTY(QString payText READ payText NOTIFY changed)
    // Three maps with name, amount, discount, price ("¥" + amount), pill ("已减" + discount + "元")
    // and available (false for a slot without a usable plan).
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    // False while an order is being created too: one press, one order.
    Q_PROPERTY(bool canPay READ canPay NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // Why no plan can be chosen; empty while loading or when at least one plan is usable.
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
public:
    static constexpr int kCardCount = 3;

    struct Card
    {
        QString name, amount, discount;
        bool available = false;
    };

    explicit VPNPackagePageState(QObject *parent = nullptr);

    int selectedIndex() const { return m_selectedIndex; }
    QString selectedAmount() const { return m_selectedAmount; }
    QString payText() const;
    QVariantList cards() const;
    Card card(int index) const;
    bool canPay() const { return card(m_selectedIndex).available && !m_ordering; }
    bool loading() const { return m_loading; }
    QString loadError() const { return m_loadError; }

    // Loads the plans once the page exists.
    Q_INVOKABLE void initState();
    Q_INVOKABLE void initGoods();
    // A press on card index; a slot without a plan cannot be chosen.
    Q_INVOKABLE void select(int index);
    // Creates an order for the chosen plan and opens its payment page.
    Q_INVOKABLE void pay();

    // The answers of the plans request and of the order, whatever the service sent.
    void onGoods(const ServiceReply<QList<PlansApi::Plan>> &reply);
    void onOrder(const ServiceReply<QString> &reply);

signals:
    void changed();

private:

    int m_selectedIndex = 0;
    QString m_selectedAmount = QStringLiteral("10");
    Card m_cards[kCardCount];
    bool m_loading = false;
    bool m_ordering = false;
    QString m_loadError;
    BusyHold m_busy;
};
