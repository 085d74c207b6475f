#pragma once
#include "service_call.h"

#include <QString>
#include <optional>

// The newest version of the client the service offers.
namespace VersionApi {

struct Release
{
    QString version;
    std::optional<QString> downloadUrl; // absent when the answer names no address as a text
};

// A payload without a version text is Malformed.
void latest(QObject *context, ServiceCall::Done<Release> done);

ServiceReply<Release> readRelease(const BaseResponse &response);

}
