/*
 * Builds the two administrator requests as GET paths, with the account percent-encoded as one
 * segment, and turns their envelopes into typed replies. lookUp and topUp hand readAccount and
 * readTopUp to ServiceCall::get, which runs them on the envelope and passes the result to done.
 */
#include "admin_api.h"

#include <QJsonObject>

namespace AdminApi {

bool isPathSegment(const QString &text)
{
    return !text.isEmpty() && text != u"." && text != u"..";
}

ServiceReply<Account> readAccount(const BaseResponse &response)
{
    return ServiceCall::readSuccess<Account>(response, [](const BaseResponse &r) -> ServiceReply<Account> {
        // Anything but an object, including the absent data of an array answer, becomes an empty
        // record; its email is then undefined and fails the check below.
        const QJsonObject record = r.data && r.data->isObject() ? r.data->toObject() : QJsonObject();
        const QJsonValue email = record.value(u"email");
        if (!email.isString() || !isPathSegment(email.toString()))
            return ServiceRefusal::malformed(r);
        return Account{email.toString(), record.value(u"createTime"), record.value(u"dueDate")};
    });
}

ServiceReply<QString> readTopUp(const BaseResponse &response)
{
    return ServiceCall::readSuccess<QString>(response, [](const BaseResponse &r) { return r.statusText; });
}

void lookUp(const QString &account, QObject *context, ServiceCall::Done<Account> done)
{
    ServiceCall::get(QStringLiteral("/ssr-user/findByEmail/") + HttpUtils::segment(account), context, &readAccount,
                     std::move(done));
}

void topUp(const QString &account, int period, QObject *context, ServiceCall::Done<QString> done)
{
    ServiceCall::get(QStringLiteral("/ssr-user/topUp/") + HttpUtils::segment(account) + u'/' + QString::number(period),
                     context, &readTopUp, std::move(done));
}

}
