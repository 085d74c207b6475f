#include "QivCommon.h"
#include "dialogs.h"
#include "navigator.h"
#include "overlay.h"
#include "token_store.h"

#include <QSettings>

namespace {
// The platform's preference store of this user account (guaranteed elision: no copy).
QSettings preferences()
{
    return QSettings(QStringLiteral("Vorlune"), QStringLiteral("VorluneVPN"));
}
}

void QivCommon::confirm(const QString &message, std::function<void()> action)
{
    Dialogs::instance().confirm(message, std::move(action));
}

void QivCommon::dealRes(const BaseResponse &response, std::function<void()> onSuccess)
{
    switch (response.statusCode) {
    case 401:
    case 440:
        Overlay::instance().showInfo(QStringLiteral("用户信息已过期，请重新登录！"));
        removeStorage();
        // Every screen goes, not only the top one: a screen left underneath would answer the
        // window's close button too, and a back action would return to it without a login.
        Navigator::instance().replaceAll(QString::fromLatin1(kLoginRoute));
        return;
    case 500:
        Overlay::instance().showInfo(response.statusText);
        return;
    case 200:
        if (onSuccess)
            onSuccess();
        return;
    default:
        Overlay::instance().showError(response.statusText);
    }
}

void QivCommon::setStorage(const QString &key, const QString &value)
{
    if (key == QLatin1String(kUserTokenKey)) {
        TokenStore::instance().write(value);
        return;
    }
    QSettings s = preferences();
    s.setValue(key, value);
    s.sync();
}

std::optional<QString> QivCommon::getStorage()
{
    return getStorage(QString::fromLatin1(kDefLineIdKey));
}

std::optional<QString> QivCommon::getStorage(const QString &key)
{
    const QVariant v = preferences().value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

void QivCommon::removeStorage()
{
    TokenStore::instance().remove();
}
