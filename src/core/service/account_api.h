#pragma once
#include "service_call.h"

#include <QString>
#include <optional>

// The user's account: logging in, signing up, the password reset and the remaining time.
namespace AccountApi {

// Success carries the session token: a non-empty text without control characters (a CR or LF
// in it would make a header of its own); any other payload is Malformed.
void logIn(const QString &email, const QString &password, QObject *context, ServiceCall::Done<QString> done);
// Sends the sign-up code to the address.
void requestSignupCode(const QString &email, QObject *context, ServiceCall::Done<Acknowledged> done);
// Success carries the session token, as logIn.
void signUp(const QString &email, const QString &password, const QString &code, QObject *context,
            ServiceCall::Done<QString> done);
// The service resets the password for this address and this device.
void resetPassword(const QString &email, QObject *context, ServiceCall::Done<Acknowledged> done);

// The remaining time as the service words it; nullopt when it sent nothing (null).
using RemainingTime = std::optional<QString>;
// Words or a number; a list, a flag or an object is Malformed.
void remainingTime(QObject *context, ServiceCall::Done<RemainingTime> done);

ServiceReply<QString> readToken(const BaseResponse &response);
ServiceReply<RemainingTime> readRemainingTime(const BaseResponse &response);

}
