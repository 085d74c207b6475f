/*
 * Loads the plan list, maps it onto a fixed number of card slots, keeps one slot selected and
 * turns that selection into an order. Requests run asynchronously: initGoods() and pay() show the
 * busy indicator and return, and onGoods() and onOrder() finish the work when the reply comes. The
 * selected index and amount change together, so the pay text matches the framed card. The
 * properties share one changed() signal, emitted after the fields behind them have been set.
 */
#include "vpn_package_page_state.h"
#include "base/log.h"
#include "shared/overlay.h"
#include "shared/refusal_text.h"
#include "shared/url_launcher.h"

#include <QVariantMap>

VPNPackagePageState::VPNPackagePageState(QObject *parent)
    : QObject(parent)
{
}

QString VPNPackagePageState::payText() const
{
    return QStringLiteral("立即以") + m_selectedAmount + QStringLiteral("元充值");
}

// An index outside the slots, such as -1 or 3, gives an empty card with available false, so
// select() and canPay() need no range check of their own.
VPNPackagePageState::Card VPNPackagePageState::card(int index) const
{
    return index >= 0 && index < kCardCount ? m_cards[index] : Card{};
}

QVariantList VPNPackagePageState::cards() const
{
    QVariantList list;
    for (const Card &c : m_cards) {
        // A plan with amount 30 and discount 5 gets the price "¥30" and the pill "已减5元"; with an
        // empty discount the pill text stays empty.
        const bool pill = c.available && !c.discount.isEmpty();
        list.append(QVariantMap{
            {QStringLiteral("name"), c.name},
            {QStringLiteral("amount"), c.amount},
            {QStringLiteral("discount"), c.discount},
            {QStringLiteral("price"), c.available ? QStringLiteral("¥") + c.amount : QString()},
            {QStringLiteral("pill"), pill ? QStringLiteral("已减") + c.discount + QStringLiteral("元") : QString()},
            {QStringLiteral("available"), c.available},
        });
    }
    return list;
}

void VPNPackagePageState::initState()
{
    initGoods();
}

void VPNPackagePageState::initGoods()
{
    m_loading = true;
    m_loadError.clear();
    emit changed();
    m_busy.show(QStringLiteral("正在获取商品信息"));
    PlansApi::plans(this, [this](const ServiceReply<QList<PlansApi::Plan>> &r) { onGoods(r); });
}

void VPNPackagePageState::onGoods(const ServiceReply<QList<PlansApi::Plan>> &reply)
{
    m_busy.release();
    m_loading = false;
    // A failed load returns before the cards are touched, so slots and selection keep their
    // earlier values.
    if (!reply.ok()) {
        const QString text = refusalText(reply.refusal());
        Log::line(QStringLiteral("套餐列表获取失败：") + text);
        m_loadError = text.isEmpty() ? QStringLiteral("套餐信息获取失败") : text;
        emit changed();
        return;
    }
    const QList<PlansApi::Plan> &plans = reply.value();
    int usable = 0;
    for (int i = 0; i < kCardCount; ++i) {
        Card &c = m_cards[i];
        // Each slot is emptied first, so a reload with fewer or unusable plans leaves no card from
        // the previous list.
        c = Card{};
        if (i >= plans.size())
            continue;
        const PlansApi::Plan &plan = plans.at(i);
        if (!plan.usable) {
            Log::line(QStringLiteral("无法识别的套餐（第%1个）：").arg(i + 1) + plan.record);
            continue;
        }
        c = Card{plan.name, plan.amount, plan.discount, true};
        ++usable;
    }
    if (plans.size() < kCardCount)
        Log::line(QStringLiteral("套餐列表只有%1个套餐").arg(plans.size()));
    if (usable == 0)
        m_loadError = QStringLiteral("暂无可购买的套餐");

    // The pay button names the price of the plan that is framed, never a stale start value.
    // When the framed slot has no plan, the first plan there is gets the frame.
    int index = m_selectedIndex;
    // With slot 0 selected and only slot 1 available, index goes 0, then 1, and the loop stops.
    // With no slot available it ends on the last one, and the check below then leaves the old
    // selection alone.
    for (int i = 0; !m_cards[index].available && i < kCardCount; ++i)
        index = i;
    if (m_cards[index].available) {
        m_selectedIndex = index;
        m_selectedAmount = m_cards[index].amount;
    }
    emit changed();
}

void VPNPackagePageState::select(int index)
{
    if (!card(index).available)
        return;
    m_selectedIndex = index;
    m_selectedAmount = m_cards[index].amount;
    emit changed();
}

void VPNPackagePageState::pay()
{
    if (!canPay())
        return;
    // Plans are ordered by a number starting at 1, so slot 0 orders plan 1.
    const int plan = m_selectedIndex + 1;
    // Set before the request starts, so canPay() turns away a second press until onOrder() clears
    // it, on success and on failure alike.
    m_ordering = true;
    emit changed();
    m_busy.show(QStringLiteral("正在创建订单..."));
    PlansApi::order(plan, this, [this](const ServiceReply<QString> &r) { onOrder(r); });
}

void VPNPackagePageState::onOrder(const ServiceReply<QString> &reply)
{
    m_busy.release();
    m_ordering = false;
    emit changed();
    if (!reply.ok()) {
        const QString text = refusalText(reply.refusal());
        Overlay::instance().showError(text.isEmpty() ? QStringLiteral("订单创建失败") : text);
        return;
    }
    // Only a web address goes to the browser; the launcher logs anything else, and offers the
    // address to copy where no browser takes it.
    if (UrlLauncher::openOrOffer(reply.value()) == UrlLauncher::Outcome::NotWebAddress)
        Overlay::instance().showError(QStringLiteral("支付地址无效"));
}
