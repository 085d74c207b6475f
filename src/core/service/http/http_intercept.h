#pragma once
#include <QNetworkRequest>
#include <QObject>
#include <functional>

// Completes every request's headers: "version", "client", "os", "token" (only when a session
// token is stored) and "fromClient", in that order. The token is read anew for each request.
class AuthInterceptor
{
public:
    static void onRequest(QNetworkRequest request, QObject *context,
                          std::function<void(QNetworkRequest)> next);
};
