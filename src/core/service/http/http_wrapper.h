#pragma once
#include "base_res.h"

#include <QByteArray>
#include <QUrl>

// Turns answers and transport failures into envelopes.
class ApiWrapper
{
public:
    using Failure = TransportFailure;

    // The envelope of an answer with any HTTP status, or nullopt with a description in *error
    // when the body is not a JSON object whose members have the expected types.
    static std::optional<BaseResponse> responseWrapper(const QUrl &url, const QByteArray &body,
                                                       QString *error);
    // Status -1 and the failure; the screens word it.
    static BaseResponse errorWrapper(Failure failure);
};
