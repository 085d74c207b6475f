/*
 * Sends the account requests and checks what their replies carry. Each request function gives
 * ServiceCall a path, any fields to post and a reader, along with the caller's context and done.
 * logIn and signUp share readToken, so both accept a session token by the same rules.
 */
#include "account_api.h"
#include "device_id.h"

#include <algorithm>

namespace AccountApi {

ServiceReply<QString> readToken(const BaseResponse &response)
{
    return ServiceCall::readSuccess<QString>(response, [](const BaseResponse &r) -> ServiceReply<QString> {
        const QString token = r.rawData.toString();
        // Other_Control covers tab, CR, LF and the other control characters, so "abc\r\nx" is
        // refused as a whole rather than trimmed.
        if (!r.rawData.isString() || token.isEmpty()
            || std::any_of(token.begin(), token.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
            return ServiceRefusal::malformed(r);
        return token;
    });
}

ServiceReply<RemainingTime> readRemainingTime(const BaseResponse &response)
{
    return ServiceCall::readSuccess<RemainingTime>(response, [](const BaseResponse &r) -> ServiceReply<RemainingTime> {
        // Null or no data is a valid answer and becomes nullopt. Otherwise "3 days" and 3 both
        // pass, while true or a list is malformed.
        if (r.rawData.isNull() || r.rawData.isUndefined())
            return RemainingTime();
        if (!r.rawData.isString() && !r.rawData.isDouble())
            return ServiceRefusal::malformed(r);
        return RemainingTime(r.dataText());
    });
}

void logIn(const QString &email, const QString &password, QObject *context, ServiceCall::Done<QString> done)
{
    ServiceCall::post(QStringLiteral("/ssr-user/login"),
                      {{QStringLiteral("email"), email}, {QStringLiteral("passWord"), password}}, context,
                      &readToken, std::move(done));
}

void requestSignupCode(const QString &email, QObject *context, ServiceCall::Done<Acknowledged> done)
{
    // The address becomes part of the path, where a raw "/" or "?" would change the request, so it
    // goes through HttpUtils::segment.
    ServiceCall::get(QStringLiteral("/ssr-user/registerEmail/") + HttpUtils::segment(email), context,
                     &ServiceCall::readAcknowledged, std::move(done));
}

void signUp(const QString &email, const QString &password, const QString &code, QObject *context,
            ServiceCall::Done<QString> done)
{
    ServiceCall::post(QStringLiteral("/ssr-user/register"),
                      {{QStringLiteral("email"), email},
                       {QStringLiteral("passWord"), password},
                       {QStringLiteral("deviceId"), deviceIdentifier()},
                       {QStringLiteral("randomCode"), code}},
                      context, &readToken, std::move(done));
}

void resetPassword(const QString &email, QObject *context, ServiceCall::Done<Acknowledged> done)
{
    // Carries the same deviceIdentifier() that signUp sends, here as the last path segment.
    ServiceCall::get(QStringLiteral("/ssr-user/resetPassword/") + HttpUtils::segment(email) + u'/'
                         + HttpUtils::segment(deviceIdentifier()),
                     context, &ServiceCall::readAcknowledged, std::move(done));
}

void remainingTime(QObject *context, ServiceCall::Done<RemainingTime> done)
{
    ServiceCall::get(QStringLiteral("/ssr-user/dueDateTime"), context, &readRemainingTime, std::move(done));
}

}
