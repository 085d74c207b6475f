/*
 * Keeps settings as texts in QSettings, except that a write of the user token goes to TokenStore
 * instead.
 */
#include "preferences.h"
#include "service/token_store.h"

#include <QSettings>

namespace {
// The platform's preference store of this user account (guaranteed elision: no copy).
QSettings store()
{
    return QSettings(QStringLiteral("Vorlune"), QStringLiteral("VorluneVPN"));
}
}

void Preferences::write(const QString &key, const QString &value)
{
    if (key == QLatin1String(kUserTokenKey)) {
        TokenStore::instance().write(value);
        return;
    }
    QSettings s = store();
    s.setValue(key, value);
    // Pushes the value out before write returns, without waiting for the event loop.
    s.sync();
}

std::optional<QString> Preferences::read(const QString &key)
{
    const QVariant v = store().value(key);
    // An absent key gives an invalid QVariant, which keeps it apart from a stored empty text.
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}
