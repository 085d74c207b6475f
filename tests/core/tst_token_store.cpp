#include "fake_service.h"
#include "test_env.h"
#include "shared/QivCommon.h"
#include "service/http/http_utils.h"
#include "service/token_store.h"

#include <QSettings>
#include <QtTest>

using Result = CredentialBackend::Result;

namespace {
// A credential store that answers when the test says so, as a locked keyring answers once its
// user unlocks it or dismisses the prompt.
class HeldStore : public CredentialBackend
{
public:
    struct Op
    {
        QString kind; // "read", "write <value>" or "remove"
        Done done;
    };
    QList<Op> ops; // asked and not answered yet
    QStringList asked;

    void read(Done done) override { add(u"read"_qs, std::move(done)); }
    void write(const QString &value, Done done) override { add(u"write "_qs + value, std::move(done)); }
    void remove(Done done) override { add(u"remove"_qs, std::move(done)); }

    // Answers the oldest open operation, which has to be `kind`.
    bool answer(const QString &kind, Result result, const QString &valueOrError = {})
    {
        if (!QTest::qWaitFor([&] { return !ops.isEmpty(); }, 5000) || ops.first().kind != kind) {
            qInfo() << "open:" << (ops.isEmpty() ? u"nothing"_qs : ops.first().kind) << "expected:" << kind;
            return false;
        }
        const Op op = ops.takeFirst();
        op.done(result, valueOrError);
        return true;
    }

private:
    void add(const QString &kind, Done done)
    {
        asked << kind;
        ops.append({kind, std::move(done)});
    }
};
}

// The session token against a credential store that takes its time, fails, or never answers.
class TstTokenStore : public QObject
{
    Q_OBJECT
    HeldStore *store = nullptr; // owned by the token store while installed
    std::unique_ptr<CredentialBackend> previous;
    std::unique_ptr<FakeService> fake;

    // A request as a screen sends it; it leaves once the token is known.
    void send()
    {
        fake->expect("GET", u"/x"_qs, FakeService::envelope(200, {}));
        HttpUtils::instance().get(u"/x"_qs, nullptr, [](const BaseResponse &) {});
    }
    // The token header of the n-th request the service got ("" without one).
    QByteArray tokenOf(qsizetype n)
    {
        if (!QTest::qWaitFor([&] { return fake->requests.size() >= n; }, 10000))
            return "<not sent>";
        return fake->requests[n - 1].header("token");
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_qs));
        fake = FakeService::serveClient();
        QSettings(u"Vorlune"_qs, u"VorluneVPN"_qs).clear();
        auto held = std::make_unique<HeldStore>();
        store = held.get();
        previous = TokenStore::instance().setBackend(std::move(held));
        TokenStore::instance().reload(); // a new run: the next read asks the store
    }
    void cleanup()
    {
        // Whatever is still open fails, so the next test starts with an idle store.
        for (int i = 0; i < 10 && !store->ops.isEmpty(); ++i)
            store->answer(store->ops.first().kind, Result::Failed, u"test over"_qs);
        TokenStore::instance().setBackend(std::move(previous));
        QVERIFY2(fake->problems().isEmpty(), qPrintable(fake->problems()));
    }

    void requestsWaitForTheUnlock()
    {
        send();
        QTRY_COMPARE(store->asked, QStringList{u"read"_qs});
        QVERIFY(fake->requests.isEmpty()); // held until the store answers
        QVERIFY(store->answer(u"read"_qs, Result::Ok, u"tok-unlocked"_qs));
        QCOMPARE(tokenOf(1), QByteArray("tok-unlocked"));
    }

    // A read that gets no answer in time does not turn the rest of the run away from the store.
    void readWithoutAnswerThenLoginAndLogout()
    {
        const int wait = TokenStore::instance().setReadWaitMs(50);
        send();
        const QByteArray sent = tokenOf(1);
        TokenStore::instance().setReadWaitMs(wait);
        QCOMPARE(sent, QByteArray()); // gone on without a session
        QVERIFY(store->answer(u"read"_qs, Result::Ok, u"tok-late"_qs)); // unlocked after all
        QCOMPARE(storedToken(), QString()); // too late: the run went on without it

        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), u"tok-new"_qs); // a login
        QVERIFY(store->answer(u"write tok-new"_qs, Result::Ok));
        QVERIFY(!TokenStore::instance().memoryOnly());
        QivCommon::removeStorage(); // a logout
        QVERIFY(store->answer(u"remove"_qs, Result::Ok));
        QVERIFY(store->ops.isEmpty());
    }

    void failedWriteIsTriedAgainWithTheNext()
    {
        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), u"tok-1"_qs);
        QVERIFY(store->answer(u"write tok-1"_qs, Result::Failed, u"prompt dismissed"_qs));
        QVERIFY(TokenStore::instance().memoryOnly());
        send();
        QCOMPARE(tokenOf(1), QByteArray("tok-1")); // this run keeps it
        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), u"tok-2"_qs);
        QVERIFY(store->answer(u"write tok-2"_qs, Result::Ok));
        QVERIFY(!TokenStore::instance().memoryOnly());
    }

    // Changes made while the store works on an earlier one: it ends with the latest.
    void storeFollowsTheLatestChange_data()
    {
        QTest::addColumn<bool>("loginAgain");
        QTest::addColumn<QString>("next");
        QTest::newRow("logout while the login is being stored") << false << "remove";
        QTest::newRow("logout and login again meanwhile") << true << "write tok-2";
    }
    void storeFollowsTheLatestChange()
    {
        QFETCH(bool, loginAgain);
        QFETCH(QString, next);
        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), u"tok-1"_qs);
        QTRY_COMPARE(store->asked, QStringList{u"write tok-1"_qs});
        QivCommon::removeStorage();
        if (loginAgain)
            QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), u"tok-2"_qs);
        QCOMPARE(store->asked.size(), 1); // one operation at a time
        QVERIFY(store->answer(u"write tok-1"_qs, Result::Ok));
        QVERIFY(store->answer(next, Result::Ok));
        QCOMPARE(store->asked, (QStringList{u"write tok-1"_qs, next}));
        QVERIFY(store->ops.isEmpty());
    }

    // A logout the store did not confirm still ends the session, in the next run too.
    void logoutNotConfirmed_data()
    {
        QTest::addColumn<int>("answer"); // the store's answer to the removal; -1: none at all
        QTest::newRow("removal fails") << int(Result::Failed);
        QTest::newRow("no answer") << -1;
        // Nothing left to remove is a removal done.
        QTest::newRow("removal answers not found") << int(Result::NotFound);
    }
    void logoutNotConfirmed()
    {
        QFETCH(int, answer);
        LogCapture log;
        send();
        QVERIFY(store->answer(u"read"_qs, Result::Ok, u"tok-a"_qs));
        QCOMPARE(tokenOf(1), QByteArray("tok-a"));

        QivCommon::removeStorage();
        QTRY_COMPARE(store->ops.size(), 1);
        if (answer >= 0)
            QVERIFY(store->answer(u"remove"_qs, Result(answer), u"prompt dismissed"_qs));
        TokenStore::instance().reload(); // the next run: the keyring may still hold tok-a
        send();
        if (answer == int(Result::NotFound)) {
            QVERIFY(!TokenStore::instance().memoryOnly());
            QVERIFY(!log.contains(u"Credential store unavailable"_qs));
            QVERIFY(store->answer(u"read"_qs, Result::NotFound)); // the next run reads the store
            QCOMPARE(tokenOf(2), QByteArray());
            return;
        }
        QCOMPARE(tokenOf(2), QByteArray());
        QCOMPARE(store->asked.count(u"read"_qs), 1); // not even asked for it
        // and the removal is tried again until the store confirms it
        QVERIFY(store->answer(u"remove"_qs, Result::Ok));
        TokenStore::instance().reload();
        send();
        QVERIFY(store->answer(u"read"_qs, Result::NotFound));
        QCOMPARE(tokenOf(3), QByteArray());
    }
};

int main(int argc, char **argv)
{
    isolateUserSettings();
    QCoreApplication app(argc, argv);
    TstTokenStore t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_token_store.moc"
