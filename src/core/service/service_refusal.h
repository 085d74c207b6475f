#pragma once
#include "service/http/base_res.h"

#include <QString>
#include <utility>
#include <variant>

// Why a service call did not give what it was asked for. Screens choose their reaction by kind and
// word it themselves; only a refusal the service worded carries a text.
struct ServiceRefusal
{
    enum class Kind {
        SessionExpired, // 401, 440
        ServiceFailed,  // 500, or an envelope without a status code
        Rejected,       // any other status code of the service
        Timeout,
        Cancelled,
        Redirected,     // to another origin, not followed
        TooLarge,
        Unknown,        // no answer, or an answer that is no envelope
        Malformed,      // a success whose payload is not what the call expects
    };
    Kind kind = Kind::Unknown;
    int statusCode = -1; // -1 when the service never answered
    QString statusText;  // the service's own words; empty for the client's own failures

    // The one place the envelope's status codes are decoded; a 200 here is Malformed.
    static ServiceRefusal fromEnvelope(const BaseResponse &response);
    static ServiceRefusal malformed(const BaseResponse &response);

    bool operator==(const ServiceRefusal &) const = default;
};

// A call's result: the typed payload, or why there is none.
template <typename T>
class ServiceReply
{
public:
    ServiceReply(T value) : m_value(std::move(value)) {}
    ServiceReply(ServiceRefusal refusal) : m_value(std::move(refusal)) {}

    bool ok() const { return m_value.index() == 0; }
    const T &value() const { return std::get<0>(m_value); }
    const ServiceRefusal &refusal() const { return std::get<1>(m_value); }

private:
    std::variant<T, ServiceRefusal> m_value;
};

// The payload of a call that answers with success only.
using Acknowledged = std::monostate;
