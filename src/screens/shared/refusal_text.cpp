/*
 * Maps the kind of a refusal to the text shown to the user: fixed wording for some kinds, the
 * refusal's own statusText for the rest. That text is passed on even when empty, so callers may
 * need a fallback.
 */
#include "refusal_text.h"

QString refusalText(const ServiceRefusal &refusal)
{
    using Kind = ServiceRefusal::Kind;
    switch (refusal.kind) {
    case Kind::Timeout: return QStringLiteral("连接服务器超时");
    case Kind::Cancelled: return QStringLiteral("连接被取消");
    case Kind::Redirected: return QStringLiteral("服务器把请求转到了其他地址，已拒绝");
    case Kind::TooLarge: return QStringLiteral("服务器返回的数据过大");
    case Kind::Unknown: return QStringLiteral("未知错误");
    case Kind::SessionExpired:
    case Kind::ServiceFailed:
    case Kind::Rejected:
    case Kind::Malformed: break;
    }
    return refusal.statusText;
}
