#include "test_env.h"
#include "test_support.h"
#include "utils/QivCommon.h"
#include "utils/dialogs.h"
#include "utils/http/http_utils.h"
#include "utils/token_store.h"
#include "utils/url_launcher.h"

#include <QSettings>
#include <QTest>

TestSupport::TestSupport()
{
    resetService();
    UrlLauncher::setOpener([this](const QUrl &url) {
        m_opened.append(url.toString());
        return true;
    });
}

void TestSupport::resetService()
{
    m_fake = FakeService::serveClient();
}

void TestSupport::expect(const QString &method, const QString &path, int statusCode,
                         const QString &statusText, const QJsonValue &data)
{
    m_fake->expect(method.toLatin1(), path, FakeService::envelope(statusCode, statusText, data));
}

QStringList TestSupport::requestedPaths() const
{
    QStringList paths;
    for (const auto &r : m_fake->requests)
        paths << QString::fromLatin1(r.method + ' ' + r.target);
    return paths;
}

QStringList TestSupport::unexpected() const
{
    return m_fake->unexpected;
}

bool TestSupport::allAnswered() const
{
    return m_fake->allAnswered();
}

void TestSupport::setStorage(const QString &key, const QString &value)
{
    QivCommon::setStorage(key, value);
}

QVariant TestSupport::storage(const QString &key) const
{
    const auto v = QivCommon::getStorage(key);
    return v ? QVariant(*v) : QVariant();
}

void TestSupport::clearStorage()
{
    QSettings(u"Vorlune"_qs, u"VorluneVPN"_qs).clear();
    QivCommon::removeStorage();
}

QString TestSupport::token() const
{
    return storedToken();
}

void TestSupport::confirm(const QString &message)
{
    setLastChoice(-2);
    Dialogs::instance().confirm(message, [this] { setLastChoice(1); });
    // 取消 and outside are both "not confirmed"
    connect(&Dialogs::instance(), &Dialogs::closed, this, [this] {
        if (m_lastChoice == -2)
            setLastChoice(0);
    }, Qt::SingleShotConnection);
}

QStringList TestSupport::openedUrls() const
{
    return m_opened;
}

void TestSupport::setLastChoice(int choice)
{
    m_lastChoice = choice;
    emit lastChoiceChanged();
}

QString TestSupport::serviceUrl() const
{
    return m_fake->baseUrl();
}
