/*
 * Asks the service for its newest client release; latest() sends the request and hands over
 * readRelease to turn the JSON answer into a Release.
 */
#include "version_api.h"

#include <QJsonObject>

namespace VersionApi {

ServiceReply<Release> readRelease(const BaseResponse &response)
{
    return ServiceCall::readSuccess<Release>(response, [](const BaseResponse &r) -> ServiceReply<Release> {
        if (!r.data || !r.data->isObject())
            return ServiceRefusal::malformed(r);
        const QJsonObject info = r.data->toObject();
        const QJsonValue version = info.value(u"version");
        // A missing key gives an undefined value, so an empty object is refused here too.
        if (!version.isString())
            return ServiceRefusal::malformed(r);
        const QJsonValue filePath = info.value(u"filePath");
        // Only the version is required: a filePath that is null or a number still leaves a valid
        // release.
        return Release{version.toString(),
                       filePath.isString() ? std::optional(filePath.toString()) : std::nullopt};
    });
}

void latest(QObject *context, ServiceCall::Done<Release> done)
{
    ServiceCall::get(QStringLiteral("/app/version"), context, &readRelease, std::move(done));
}

}
