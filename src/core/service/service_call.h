#pragma once
#include "service_refusal.h"
#include "service/http/http_utils.h"

#include <functional>

// What the typed APIs share: how an envelope becomes a reply, and the call that hands it over.
namespace ServiceCall {

template <typename T>
using Done = std::function<void(const ServiceReply<T> &)>;

// A success envelope goes to read; any other becomes its refusal.
template <typename T, typename Read>
ServiceReply<T> readSuccess(const BaseResponse &response, Read read)
{
    if (response.statusCode != 200)
        return ServiceRefusal::fromEnvelope(response);
    return read(response);
}

// The callback is dropped when context is destroyed before the answer arrives, as HttpUtils does.
template <typename T>
void get(const QString &path, QObject *context, ServiceReply<T> (*read)(const BaseResponse &), Done<T> done)
{
    HttpUtils::instance().get(path, context, [read, done = std::move(done)](const BaseResponse &r) { done(read(r)); });
}

template <typename T>
void post(const QString &path, const HttpUtils::Params &body, QObject *context,
          ServiceReply<T> (*read)(const BaseResponse &), Done<T> done)
{
    HttpUtils::instance().post(path, body, context,
                               [read, done = std::move(done)](const BaseResponse &r) { done(read(r)); });
}

// A success with nothing in it that the caller needs.
inline ServiceReply<Acknowledged> readAcknowledged(const BaseResponse &response)
{
    return readSuccess<Acknowledged>(response, [](const BaseResponse &) { return Acknowledged{}; });
}

}
