#pragma once
#include "service_call.h"

#include <QJsonValue>
#include <QString>

// The administrator's look-up of an account and its top-up.
namespace AdminApi {

struct Account
{
    QString email;
    // As the service sent them: texts, numbers, or nothing.
    QJsonValue createTime;
    QJsonValue dueDate;
};

// Nothing, "." or ".." cannot travel as one path segment, not even percent-encoded: URL
// normalisation takes them as "this" or "parent" folder, so the call would reach another endpoint.
bool isPathSegment(const QString &text);

// A record without an address a top-up can carry is Malformed: there is nobody to top up.
void lookUp(const QString &account, QObject *context, ServiceCall::Done<Account> done);
// Success carries the service's own words about it; period: 1, 2 or 3.
void topUp(const QString &account, int period, QObject *context, ServiceCall::Done<QString> done);

ServiceReply<Account> readAccount(const BaseResponse &response);
ServiceReply<QString> readTopUp(const BaseResponse &response);

}
