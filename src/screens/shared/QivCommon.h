#pragma once
#include "service/preferences.h"
#include "service/http/base_res.h"

#include <QString>
#include <functional>
#include <optional>

// Helpers many screens share. Static operations only.
class QivCommon
{
public:
    // The confirmation dialog "提示" with "取消" / "确定"; the action runs after "确定" only.
    static void confirm(const QString &message, std::function<void()> action);
    // 401/440: notice, the session expires (the login screen replaces every screen); 500: information
    // notice; 200: onSuccess; anything else: error notice. Notices carry the status text.
    static void dealRes(const BaseResponse &response, std::function<void()> onSuccess);

    // Writes take effect for every read that starts afterwards, even when nobody waits.
    static void setStorage(const QString &key, const QString &value);
    // The stored default line id; nullopt when absent.
    static std::optional<QString> getStorage();
    static std::optional<QString> getStorage(const QString &key);
    // Removes the session token only.
    static void removeStorage();
};
