#pragma once
#include "service/preferences.h"
#include "service/service_refusal.h"

#include <QString>
#include <functional>
#include <optional>

// Helpers many screens share. Static operations only.
class QivCommon
{
public:
    // The confirmation dialog "提示" with "取消" / "确定"; the action runs after "确定" only.
    static void confirm(const QString &message, std::function<void()> action);
    // An expired session: notice, the session expires (the login screen replaces every screen);
    // a failure the service reported (500): information notice; anything else: error notice.
    // Notices carry the refusal's text.
    static void dealRes(const ServiceRefusal &refusal);
    // A success runs onSuccess with the payload; a refusal as above.
    template <typename T, typename F>
    static void dealRes(const ServiceReply<T> &reply, F onSuccess)
    {
        if (reply.ok())
            onSuccess(reply.value());
        else
            dealRes(reply.refusal());
    }

    // Writes take effect for every read that starts afterwards, even when nobody waits.
    static void setStorage(const QString &key, const QString &value);
    // The stored default line id; nullopt when absent.
    static std::optional<QString> getStorage();
    static std::optional<QString> getStorage(const QString &key);
    // Removes the session token only.
    static void removeStorage();
};
