/*
 * Turns an envelope into the refusal a caller sees, choosing the kind by status code and, for -1,
 * by the transport failure; code and text are carried along.
 */
#include "service_refusal.h"

ServiceRefusal ServiceRefusal::fromEnvelope(const BaseResponse &response)
{
    // Rejected is the starting kind, so a code without a case below, such as 403, keeps it.
    ServiceRefusal r{Kind::Rejected, response.statusCode, response.statusText};
    switch (response.statusCode) {
    case -1:
        switch (response.transport) {
        case TransportFailure::Timeout: r.kind = Kind::Timeout; break;
        case TransportFailure::Cancelled: r.kind = Kind::Cancelled; break;
        case TransportFailure::Redirected: r.kind = Kind::Redirected; break;
        case TransportFailure::TooLarge: r.kind = Kind::TooLarge; break;
        // A default-constructed envelope has -1 and None, so it ends here as Unknown.
        case TransportFailure::None:
        case TransportFailure::Other: r.kind = Kind::Unknown; break;
        }
        break;
    case 200: r.kind = Kind::Malformed; break;
    case 401:
    case 440: r.kind = Kind::SessionExpired; break;
    case 500: r.kind = Kind::ServiceFailed; break;
    default: break;
    }
    return r;
}

ServiceRefusal ServiceRefusal::malformed(const BaseResponse &response)
{
    return {Kind::Malformed, response.statusCode, response.statusText};
}
