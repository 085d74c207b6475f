/*
 * Lets QML tests drive and observe the C++ side. The constructor sets up a connection whose proxy
 * changes nothing, a fake service and a URL opener that only records. A test then scripts answers
 * with expect, lets a page act, and reads back the requests, opened addresses or stored values.
 * Dialog results all arrive through the last choice, where -2 means that nothing has been chosen
 * yet.
 */
#include "test_env.h"
#include "test_support.h"
#include "lines/recent_connection_state.h"
#include "shared/QivCommon.h"
#include "shared/dialogs.h"
#include "service/http/http_utils.h"
#include "service/token_store.h"
#include "shared/url_launcher.h"
#include "connection/connection.h"
#include "core_process/core_launcher.h"
#include "desktop/system_proxy.h"

#include <QSettings>
#include <QTest>

namespace {
// Answers at once and touches no setting.
class QuietProxy : public SystemProxy
{
public:
    void enableSocks(const QString &, quint16) override
    {
        emit saving({});
        // Queued, so the result arrives only after the caller has returned, and not at all if the
        // proxy is destroyed first.
        QMetaObject::invokeMethod(this, [this] { reportEnabled(true, {}); }, Qt::QueuedConnection);
    }
    void clean() override
    {
        QMetaObject::invokeMethod(this, [this] { reportCleaned(true, {}); }, Qt::QueuedConnection);
    }
    bool cleanNow() override { return true; }
};
}

TestSupport::TestSupport()
    : m_connection(std::make_unique<Connection>(new QuietProxy))
{
    // A free port and a scratch directory keep a core started here from clashing with one already
    // running.
    m_connection->setSocksPort(freePort());
    m_connection->launcher().setTempDir(m_scratch.path());
    resetService();
    UrlLauncher::setOpener([this](const QUrl &url) {
        // The address is recorded even when the browser is said to be missing, so a test can check
        // both the attempt and how its failure is handled.
        m_opened.append(url.toString());
        return !m_browserMissing;
    });
}

TestSupport::~TestSupport() = default;

QString TestSupport::listeningConfig() const
{
    // Listens on the port the connection was given, so a core run with this text is found where
    // the connection looks for it.
    return QStringLiteral(R"({"inbounds":[{"listen":"127.0.0.1","port":%1,"protocol":"socks"}],)"
                          R"("outbounds":[{"protocol":"freedom"}]})").arg(m_connection->socksPort());
}

void TestSupport::setConnectedLook(QObject *lineState, bool connected)
{
    // An object of another type gives null here and is left alone.
    if (auto *state = qobject_cast<RecentConnectionState *>(lineState))
        state->setIsConnected(connected);
}

QString TestSupport::connectionState() const
{
    return QString::fromLatin1(QMetaEnum::fromType<Connection::State>().valueToKey(int(m_connection->state())));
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
    // A missing key becomes an invalid QVariant, which QML sees as undefined, while a stored empty
    // string stays a string.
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

void TestSupport::ask(int kind)
{
    // Reset before the dialog opens, so an earlier result cannot be taken for this one.
    setLastChoice(-2);
    auto &dialogs = Dialogs::instance();
    int id = 0;
    switch (Dialogs::Kind(kind)) {
    case Dialogs::Confirm:
        id = dialogs.confirm(u"确认退出吗？"_qs, [this] { setLastChoice(1); });
        break;
    case Dialogs::Alert:
        id = dialogs.alert({}, u"订单已创建"_qs, u"确定"_qs, [this] { setLastChoice(0); });
        break;
    case Dialogs::ActionSheet:
        // The sheet reports the row's index, so picking 全局代理 gives 1, the same number a
        // confirmation gives.
        id = dialogs.actionSheet(u"请选择加速类型"_qs, {u"智能代理"_qs, u"全局代理"_qs},
                                 [this](int index) { setLastChoice(index); });
        break;
    case Dialogs::Link:
        id = dialogs.link(u"无法打开浏览器"_qs, u"http://127.0.0.1:9/pay/abc"_qs, [this] { setLastChoice(1); });
        break;
    }
    // The action runs queued once the dialog has closed; none ran when it is still -2 after it.
    auto *watch = new QObject(this);
    // The extra object carries the connection so that it can be dropped once the right dialog
    // closes. A single-shot connection would be used up by the closing of some other dialog.
    connect(&dialogs, &Dialogs::closed, watch, [this, id, watch](int closed) {
        if (closed != id)
            return;
        watch->deleteLater();
        // Two turns of the event loop are needed: this handler may run before the action is
        // queued, but the second call is posted only after the first has run and so lands behind
        // the action. A choice still at -2 then becomes -1, dismissed.
        QMetaObject::invokeMethod(this, [this] {
            QMetaObject::invokeMethod(this, [this] {
                if (m_lastChoice == -2)
                    setLastChoice(-1);
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    });
}

QStringList TestSupport::openedUrls() const
{
    return m_opened;
}

void TestSupport::setLastChoice(int choice)
{
    m_lastChoice = choice;
    // Sent even when the value is the same as before, so repeated identical choices are still
    // noticed.
    emit lastChoiceChanged();
}

QString TestSupport::serviceUrl() const
{
    return m_fake->baseUrl();
}
