#include "vpn_package_page_state.h"
#include "service/http/http_utils.h"
#include "base/log.h"
#include "shared/overlay.h"
#include "shared/refusal_text.h"
#include "shared/url_launcher.h"

#include <QJsonObject>
#include <QVariantMap>

namespace {
// A plan can be bought only when it says what it costs.
bool usablePlan(const QJsonValue &record)
{
    const QJsonValue amount = record.toObject().value(u"amount");
    return record.isObject() && (amount.isDouble() || (amount.isString() && !amount.toString().isEmpty()));
}
}

VPNPackagePageState::VPNPackagePageState(QObject *parent)
    : QObject(parent)
{
}

QString VPNPackagePageState::payText() const
{
    return QStringLiteral("立即以") + m_selectedAmount + QStringLiteral("元充值");
}

VPNPackagePageState::Card VPNPackagePageState::card(int index) const
{
    return index >= 0 && index < kCardCount ? m_cards[index] : Card{};
}

QVariantList VPNPackagePageState::cards() const
{
    QVariantList list;
    for (const Card &c : m_cards) {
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
    HttpUtils::instance().get(QString::fromLatin1(kGoodListPath), this,
                              [this](const BaseResponse &r) { onGoods(r); });
}

void VPNPackagePageState::onGoods(const BaseResponse &response)
{
    m_busy.release();
    m_loading = false;
    if (response.statusCode != 200) {
        const QString text = refusalText(ServiceRefusal::fromEnvelope(response));
        Log::line(QStringLiteral("套餐列表获取失败：") + text);
        m_loadError = text.isEmpty() ? QStringLiteral("套餐信息获取失败") : text;
        emit changed();
        return;
    }
    m_goods = response.dataList;
    int usable = 0;
    for (int i = 0; i < kCardCount; ++i) {
        const QJsonValue record = m_goods.at(i); // Undefined past the end
        Card &c = m_cards[i];
        c = Card{};
        if (!usablePlan(record)) {
            if (i < m_goods.size())
                Log::line(QStringLiteral("无法识别的套餐（第%1个）：").arg(i + 1) + jsonToText(record));
            continue;
        }
        const QJsonObject o = record.toObject();
        c.name = jsonToText(o.value(u"name"));
        c.amount = jsonToText(o.value(u"amount"));
        c.discount = jsonToText(o.value(u"showAmount"));
        c.available = true;
        ++usable;
    }
    if (m_goods.size() < kCardCount)
        Log::line(QStringLiteral("套餐列表只有%1个套餐").arg(m_goods.size()));
    if (usable == 0)
        m_loadError = QStringLiteral("暂无可购买的套餐");

    // The pay button names the price of the plan that is framed, never a stale start value.
    // When the framed slot has no plan, the first plan there is gets the frame.
    int index = m_selectedIndex;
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
    m_selectedAmount = jsonToText(m_goods.at(index).toObject().value(u"amount"));
    emit changed();
}

void VPNPackagePageState::pay()
{
    if (!canPay())
        return;
    const int plan = m_selectedIndex + 1;
    m_ordering = true;
    emit changed();
    m_busy.show(QStringLiteral("正在创建订单..."));
    HttpUtils::instance().get(QString::fromLatin1(kRechargePath) + QString::number(plan), this,
                              [this](const BaseResponse &r) { onOrder(r); });
}

void VPNPackagePageState::onOrder(const BaseResponse &response)
{
    m_busy.release();
    m_ordering = false;
    emit changed();
    if (response.statusCode != 200) {
        const QString text = refusalText(ServiceRefusal::fromEnvelope(response));
        Overlay::instance().showError(text.isEmpty() ? QStringLiteral("订单创建失败") : text);
        return;
    }
    // Only a web address goes to the browser; the launcher logs anything else, and offers the
    // address to copy where no browser takes it.
    if (UrlLauncher::openOrOffer(response.dataText()) == UrlLauncher::Outcome::NotWebAddress)
        Overlay::instance().showError(QStringLiteral("支付地址无效"));
}
