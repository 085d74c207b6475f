/*
 * Checks an address, hands it to a replaceable opener function and reports the outcome. open() and
 * openOrOffer() share launch() and differ only in whether a failed opening brings up the copy
 * dialog.
 */
#include "url_launcher.h"
#include "dialogs.h"
#include "base/log.h"
#include "overlay.h"

namespace {
// The opener lives in a function-local static, so it exists by its first use, whatever the order
// of static initialisation.
UrlLauncher::Opener &opener()
{
    static UrlLauncher::Opener o;
    return o;
}

UrlLauncher::Outcome launch(const QString &address, bool offer)
{
    // Tolerant: payment and download links often carry unencoded spaces, "|", "{", "^" or a
    // bare "%"; they are encoded rather than refused. Only the scheme rule keeps them out.
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    if (!UrlLauncher::isWebAddress(url)) {
        Log::line(QStringLiteral("Not opening an address that is not http or https: ") + address);
        return UrlLauncher::Outcome::NotWebAddress;
    }
    // With no opener installed the address counts as not opened and takes the same path as a
    // refusal by the system.
    if (opener() && opener()(url))
        return UrlLauncher::Outcome::Opened;
    Log::line(QStringLiteral("The system could not open: ") + address);
    if (offer) {
        Dialogs::instance().link(QStringLiteral("无法打开浏览器"), url.toString(QUrl::FullyEncoded),
                                 [] { Overlay::instance().showSuccess(QStringLiteral("链接已复制")); });
    }
    return UrlLauncher::Outcome::NotOpened;
}
}

UrlLauncher::Opener UrlLauncher::setOpener(Opener o)
{
    // Returns the opener that was replaced, so a caller can put it back afterwards.
    return std::exchange(opener(), std::move(o));
}

bool UrlLauncher::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool UrlLauncher::open(const QString &address)
{
    return launch(address, false) == Outcome::Opened;
}

UrlLauncher::Outcome UrlLauncher::openOrOffer(const QString &address)
{
    return launch(address, true);
}
