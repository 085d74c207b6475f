#include "test_env.h"
#include "shared/QivCommon.h"
#include "service/token_store.h"
#include "platform/linux/secret_service.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>

// The session token against a real Secret Service keyring (run inside run-in-desktop.sh).
class TstKeychain : public QObject
{
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_qs)); }

    // A token stored by the earlier client (QtKeychain's attributes, written here with
    // secret-tool as libsecret writes them) is found, and a removal leaves no copy behind.
    // (first: a fresh keyring, no removal of an earlier case under way)
    void earlierClientsToken()
    {
        QProcess store;
        store.start(u"secret-tool"_qs, {u"store"_qs, u"--label=VorluneVPN"_qs, u"xdg:schema"_qs, u"org.qt.keychain"_qs,
                                        u"user"_qs, u"userToken"_qs, u"server"_qs, u"VorluneVPN"_qs, u"type"_qs,
                                        u"plaintext"_qs});
        store.write("0c1d-earlier-token");
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished(10000));
        QCOMPARE(store.exitCode(), 0);
        TokenStore::instance().reload();
        QCOMPARE(storedToken(), u"0c1d-earlier-token"_qs);

        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), u"new-token"_qs);
        QTRY_COMPARE(lookup(), QByteArray("new-token"));
        QCOMPARE(lookup(u"search"_qs).count("secret = "), 1); // replaced, not stored beside it
        QivCommon::removeStorage();
        QTRY_COMPARE(lookup(u"search"_qs), QByteArray());
        // the store has confirmed the removal (the next case starts as a new run would)
        QTRY_VERIFY(!QSettings(u"Vorlune"_qs, u"VorluneVPN"_qs).contains(u"userTokenRemoved"_qs));
    }

    void roundTrip()
    {
        LogCapture log;
        const QString token = u"f3a9c1-session-token"_qs;
        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), token);
        QCOMPARE(storedToken(), token);
        TokenStore::instance().reload(); // from the keyring this time, not the cache
        QCOMPARE(storedToken(), token);
        QVERIFY(!TokenStore::instance().memoryOnly());

        // it really is in the keyring, and in no file of the preference store
        QProcess lookup;
        lookup.start(u"secret-tool"_qs, {u"search"_qs, u"--all"_qs, u"user"_qs, u"userToken"_qs});
        QVERIFY(lookup.waitForFinished(10000));
        QVERIFY2(lookup.readAllStandardOutput().contains("VorluneVPN"), "no keyring entry");
        QDirIterator files(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile f(files.next());
            if (f.fileName().contains(u"keyrings"))
                continue; // the keyring's own (encrypted) files
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(token.toUtf8()), qPrintable(f.fileName()));
        }

        QivCommon::removeStorage();
        TokenStore::instance().reload();
        QCOMPARE(storedToken(), QString());
        for (const QString &line : log.lines)
            QVERIFY(!line.contains(token));
    }

    // No Secret Service on the bus (no keyring installed): every operation fails at once.
    void noService_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("read") << 0;
        QTest::newRow("write") << 1;
        QTest::newRow("remove") << 2;
    }
    void noService()
    {
        QFETCH(int, operation);
        SecretServiceBackend absent(u"VorluneVPN"_qs, u"userToken"_qs, u"org.vorlune.test.NoSecrets"_qs);
        std::optional<CredentialBackend::Result> result;
        auto done = [&result](CredentialBackend::Result r, const QString &) { result = r; };
        if (operation == 0)
            absent.read(done);
        else if (operation == 1)
            absent.write(u"tok"_qs, done);
        else
            absent.remove(done);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 5000);
        QCOMPARE(*result, CredentialBackend::Result::Failed);
    }

private:
    static QByteArray lookup(const QString &how = u"lookup"_qs)
    {
        QProcess p;
        const QStringList all = how == u"search" ? QStringList{u"--all"_qs} : QStringList();
        p.start(u"secret-tool"_qs, QStringList{how} + all + QStringList{u"user"_qs, u"userToken"_qs, u"server"_qs,
                                                                     u"VorluneVPN"_qs});
        p.waitForFinished(10000);
        return p.readAllStandardOutput().trimmed();
    }
};

QTEST_GUILESS_MAIN(TstKeychain)
#include "tst_keychain.moc"
