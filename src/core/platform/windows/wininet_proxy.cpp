/*
 * Saves, replaces and restores the per-user LAN proxy through WinINet. enableSocks reads the
 * current setting into m_saved unless one is already there, then writes a SOCKS setting inside
 * announceSaving; clean writes m_saved back. Options carries the setting in both directions, and
 * its map form is what m_saved holds. Results are reported through zero timers, after the calling
 * method has returned.
 */
#include "wininet_proxy.h"

#include <QTimer>

#include <optional>
#include <string>

#include <windows.h>
#include <wininet.h>

namespace {

// The per-user LAN proxy setting: what a connect changes and a clean-up puts back. The keys
// are kept on disk across runs: do not rename them.
struct Options
{
    // The default is a direct connection; setSaved relies on it for "proxy off".
    DWORD flags = PROXY_TYPE_DIRECT;
    QString server;
    QString bypass;
    QString autoconfig;

    QVariantMap toMap() const
    {
        return {{QStringLiteral("wininet.flags"), qulonglong(flags)},
                {QStringLiteral("wininet.server"), server},
                {QStringLiteral("wininet.bypass"), bypass},
                {QStringLiteral("wininet.autoconfig"), autoconfig}};
    }
    static Options fromMap(const QVariantMap &map)
    {
        // A missing flags entry reads as a direct connection, and a missing text as empty.
        return {DWORD(map.value(QStringLiteral("wininet.flags"), qulonglong(PROXY_TYPE_DIRECT)).toULongLong()),
                map.value(QStringLiteral("wininet.server")).toString(),
                map.value(QStringLiteral("wininet.bypass")).toString(),
                map.value(QStringLiteral("wininet.autoconfig")).toString()};
    }
};

// Call it straight after the failing function, before another API call can overwrite the thread's
// error code.
QString lastError()
{
    return qt_error_string(int(GetLastError()));
}

// Sets *error only on failure; enableSocks relies on it staying empty otherwise.
std::optional<Options> queryOptions(QString *error)
{
    INTERNET_PER_CONN_OPTIONW options[4] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof(list);
    list.pszConnection = nullptr; // the LAN connection
    list.dwOptionCount = 4;
    list.pOptions = options;
    DWORD size = sizeof(list);
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) {
        *error = lastError();
        return std::nullopt;
    }
    // The strings are the caller's to free.
    auto take = [](LPWSTR text) {
        // WinINet returns null for a text that is not set, which becomes an empty string here.
        const QString value = text ? QString::fromWCharArray(text) : QString();
        if (text)
            GlobalFree(text);
        return value;
    };
    Options o;
    o.flags = options[0].Value.dwValue;
    o.server = take(options[1].Value.pszValue);
    o.bypass = take(options[2].Value.pszValue);
    o.autoconfig = take(options[3].Value.pszValue);
    return o;
}

// Applies the whole setting, then tells running programs that it changed. Empty on success.
QString applyOptions(const Options &o)
{
    // pszValue takes a writable pointer, and these copies must live until InternetSetOptionW has
    // returned.
    std::wstring server = o.server.toStdWString();
    std::wstring bypass = o.bypass.toStdWString();
    std::wstring autoconfig = o.autoconfig.toStdWString();
    INTERNET_PER_CONN_OPTIONW options[4] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[0].Value.dwValue = o.flags;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[1].Value.pszValue = server.data();
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[2].Value.pszValue = bypass.data();
    options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    options[3].Value.pszValue = autoconfig.data();
    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof(list);
    list.pszConnection = nullptr;
    list.dwOptionCount = 4;
    list.pOptions = options;
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof(list)))
        return lastError();
    // The setting is already stored, so the outcome of these two notices does not change the
    // result.
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
    return {};
}

}

// The default Options still produce a non-empty map, so clean has something to apply and
// enableSocks does not query again.
void WinInetProxy::setSaved(const QVariantMap &values, bool changed)
{
    m_saved = values;
    // Earlier versions kept nothing and switched the proxy off at the end.
    if (changed && m_saved.isEmpty())
        m_saved = Options{}.toMap();
}

void WinInetProxy::enableSocks(const QString &host, quint16 port)
{
    QString error;
    // A setting saved earlier is kept, since the current one may already be the SOCKS proxy set
    // here and would then be restored as the user's own.
    if (m_saved.isEmpty()) {
        if (const auto user = queryOptions(&error))
            m_saved = user->toMap();
    }
    if (!error.isEmpty()) {
        // Answer later, as the other systems do.
        QTimer::singleShot(0, this, [this, error] { reportEnabled(false, error); });
        return;
    }
    announceSaving([this, host, port] {
        // The automatic configuration address is carried over, but the new flags leave it switched
        // off. Host "localhost" and port 1080 give the server "socks=localhost:1080"; "<local>"
        // lets plain host names without a dot bypass the proxy.
        Options socks = Options::fromMap(m_saved);
        socks.flags = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY;
        socks.server = QStringLiteral("socks=") + host + QLatin1Char(':') + QString::number(port);
        socks.bypass = QStringLiteral("<local>");
        const QString failure = applyOptions(socks);
        QTimer::singleShot(0, this, [this, failure] { reportEnabled(failure.isEmpty(), failure); });
    });
}

// With nothing saved there is nothing to put back, which is reported as success.
void WinInetProxy::clean()
{
    // WinInet answers for its own writes, unlike gsettings: no read-back needed.
    const QString error = m_saved.isEmpty() ? QString() : applyOptions(Options::fromMap(m_saved));
    QTimer::singleShot(0, this, [this, error] { reportCleaned(error.isEmpty(), error); });
}
