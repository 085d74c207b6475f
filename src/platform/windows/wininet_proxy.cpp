#include "wininet_proxy.h"

#include <QTimer>

#include <windows.h>
#include <wininet.h>

namespace {

// Applies the proxy flags (and, for a manual proxy, its server and bypass list), then tells
// running programs that the settings changed. Empty error on success.
QString applyProxy(DWORD flags, const QString &server)
{
    std::wstring serverText = server.toStdWString();
    std::wstring bypass = L"<local>";

    INTERNET_PER_CONN_OPTIONW options[3] = {};
    DWORD count = 0;
    options[count].dwOption = INTERNET_PER_CONN_FLAGS;
    options[count++].Value.dwValue = flags;
    if (!server.isEmpty()) {
        options[count].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
        options[count++].Value.pszValue = serverText.data();
        options[count].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
        options[count++].Value.pszValue = bypass.data();
    }

    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof(list);
    list.pszConnection = nullptr; // the LAN connection
    list.dwOptionCount = count;
    list.pOptions = options;
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof(list)))
        return qt_error_string(int(GetLastError()));
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
    return {};
}

}

void WinInetProxy::enableSocks(const QString &host, quint16 port)
{
    emit saving(m_saved);
    const QString error = applyProxy(PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY,
                                     QStringLiteral("socks=") + host + QLatin1Char(':') + QString::number(port));
    // Answer later, as the other systems do.
    QTimer::singleShot(0, this, [this, error] { reportEnabled(error.isEmpty(), error); });
}

void WinInetProxy::clean()
{
    // Direct only: also switches off the automatic configuration script and detection.
    const QString error = applyProxy(PROXY_TYPE_DIRECT, {});
    QTimer::singleShot(0, this, [this, error] { reportCleaned(error.isEmpty(), error); });
}
