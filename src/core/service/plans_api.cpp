/*
 * Reads the list of plans and the answer to an order. readPlans runs the records of dataList
 * through plan(), which marks what it cannot use instead of failing the whole reply.
 */
#include "plans_api.h"

#include <QJsonObject>

namespace PlansApi {

namespace {
Plan plan(const QJsonValue &record)
{
    const QJsonObject o = record.toObject();
    const QJsonValue amount = o.value(u"amount");
    Plan p;
    p.record = jsonToText(record);
    // An amount of 9.9 or "9.90" makes the plan usable; a null, missing or empty one does not.
    // Otherwise only record is filled, and the other texts stay empty.
    p.usable = record.isObject() && (amount.isDouble() || (amount.isString() && !amount.toString().isEmpty()));
    if (p.usable) {
        p.name = jsonToText(o.value(u"name"));
        p.amount = jsonToText(amount);
        p.discount = jsonToText(o.value(u"showAmount"));
    }
    return p;
}
}

ServiceReply<QList<Plan>> readPlans(const BaseResponse &response)
{
    return ServiceCall::readSuccess<QList<Plan>>(response, [](const BaseResponse &r) {
        QList<Plan> plans;
        // Unusable records are appended too, so each plan keeps its position in the service's
        // list.
        for (const QJsonValue &record : r.dataList)
            plans.append(plan(record));
        return plans;
    });
}

ServiceReply<QString> readOrder(const BaseResponse &response)
{
    return ServiceCall::readSuccess<QString>(response, [](const BaseResponse &r) { return r.dataText(); });
}

void plans(QObject *context, ServiceCall::Done<QList<Plan>> done)
{
    ServiceCall::get(QStringLiteral("/ssr-pay-order/goodList"), context, &readPlans, std::move(done));
}

void order(int plan, QObject *context, ServiceCall::Done<QString> done)
{
    ServiceCall::get(QStringLiteral("/ssr-pay-order/recharge2/") + QString::number(plan), context, &readOrder,
                     std::move(done));
}

}
