#pragma once
#include "service_call.h"

#include <QList>
#include <QString>

// The membership plans and the order that pays for one.
namespace PlansApi {

struct Plan
{
    bool usable = false; // it says what it costs: only then can it be bought
    QString name;
    QString amount;
    QString discount;
    QString record; // as the service sent it, for the log
};

// The plans in the service's order; a payload that is no list has none.
void plans(QObject *context, ServiceCall::Done<QList<Plan>> done);
// Success carries the payment address as the service sent it; plan counts from 1.
void order(int plan, QObject *context, ServiceCall::Done<QString> done);

ServiceReply<QList<Plan>> readPlans(const BaseResponse &response);
ServiceReply<QString> readOrder(const BaseResponse &response);

}
