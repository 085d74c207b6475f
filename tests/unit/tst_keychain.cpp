#include "test_env.h"
#include "shared/QivCommon.h"
#include "service/token_store.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>

// The session token against a real Secret Service keyring (run inside run-in-desktop.sh).
class TstKeychain : public QObject
{
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_qs)); }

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
};

QTEST_GUILESS_MAIN(TstKeychain)
#include "tst_keychain.moc"
