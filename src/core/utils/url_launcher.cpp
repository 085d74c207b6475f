#include "url_launcher.h"
#include "log.h"

namespace {
UrlLauncher::Opener &opener()
{
    static UrlLauncher::Opener o;
    return o;
}
}

UrlLauncher::Opener UrlLauncher::setOpener(Opener o)
{
    return std::exchange(opener(), std::move(o));
}

bool UrlLauncher::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool UrlLauncher::open(const QString &address)
{
    // Tolerant: payment and download links often carry unencoded spaces, "|", "{", "^" or a
    // bare "%"; they are encoded rather than refused. Only the scheme rule keeps them out.
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    if (!isWebAddress(url)) {
        Log::line(QStringLiteral("Not opening an address that is not http or https: ") + address);
        return false;
    }
    if (!opener()) {
        Log::line(QStringLiteral("No URL launcher available for: ") + address);
        return false;
    }
    opener()(url);
    return true;
}
