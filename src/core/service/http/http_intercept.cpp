#include "http_intercept.h"
#include "base/constants.h"
#include "service/token_store.h"

void AuthInterceptor::onRequest(QNetworkRequest request, QObject *context,
                                std::function<void(QNetworkRequest)> next)
{
    TokenStore::instance().read(context, [request, next](const QString &token) mutable {
        request.setRawHeader("version", kAppVersion);
        request.setRawHeader("client", "macos");
        request.setRawHeader("os", "macos");
        // A line break in a stored token would start a header of its own.
        if (!token.isEmpty() && !token.contains(u'\r') && !token.contains(u'\n'))
            request.setRawHeader("token", token.toUtf8());
        request.setRawHeader("fromClient", "macos");
        next(request);
    });
}
