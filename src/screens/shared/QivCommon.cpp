/*
 * Thin static helpers that pass screen requests on to the dialogs, the overlay, the preferences
 * and the token store. The one with logic of its own is dealRes(), which picks the reaction from
 * the kind of refusal.
 */
#include "QivCommon.h"
#include "dialogs.h"
#include "overlay.h"
#include "refusal_text.h"
#include "service/session.h"
#include "service/token_store.h"

void QivCommon::confirm(const QString &message, std::function<void()> action)
{
    Dialogs::instance().confirm(message, std::move(action));
}

void QivCommon::dealRes(const ServiceRefusal &refusal)
{
    switch (refusal.kind) {
    case ServiceRefusal::Kind::SessionExpired:
        Overlay::instance().showInfo(QStringLiteral("用户信息已过期，请重新登录！"));
        Session::instance().expire();
        return;
    case ServiceRefusal::Kind::ServiceFailed:
        Overlay::instance().showInfo(refusalText(refusal));
        return;
    // Timeouts, cancelled calls and the other remaining kinds end here; the session is left as it
    // is.
    default:
        Overlay::instance().showError(refusalText(refusal));
    }
}

void QivCommon::setStorage(const QString &key, const QString &value)
{
    Preferences::write(key, value);
}

std::optional<QString> QivCommon::getStorage()
{
    // Without a key, the read goes to the default line id; removeStorage() without a key concerns
    // the token store instead.
    return getStorage(QString::fromLatin1(kDefLineIdKey));
}

std::optional<QString> QivCommon::getStorage(const QString &key)
{
    return Preferences::read(key);
}

void QivCommon::removeStorage()
{
    TokenStore::instance().remove();
}
