#include "logo_bar_state.h"
#include "shared/QivCommon.h"
#include "shared/navigator.h"
#include "shared/url_launcher.h"
#include "vorlune_config.h"

void LogoBarState::openWebsite()
{
    // Nothing is shown when the system cannot open it; the log says so.
    UrlLauncher::open(QString::fromUtf8(kWebsiteUrl));
}

void LogoBarState::logout()
{
    QivCommon::confirm(QStringLiteral("确认退出登录账号吗？"), [] {
        QivCommon::removeStorage();
        Navigator::instance().replace(QString::fromLatin1(kLoginRoute));
    });
}
