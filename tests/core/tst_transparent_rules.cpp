#include "desktop/transparent_rules.h"
#include "service/preferences.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTest>

Q_DECLARE_METATYPE(Failure::Unavailable)

// The client's side of the helper: what it asks, when it asks again, and how each step ends,
// against a stand-in that speaks the helper's lines (the real one, as root in network
// namespaces, is for the transparent-mode tests).
class TstTransparentRules : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    // pkexec and the helper in one: FAKE_MODE says how it behaves; each start is counted.
    void writeFake()
    {
        QFile f(dir.filePath(u"pkexec"_qs));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/calls"
case "$FAKE_MODE" in
  dismiss) exit 126 ;;
  prompt) exec sleep 60 ;;
esac
[ "$2" = remove ] && exit 0
echo applied
while read -r line; do
  echo "$line" >> "$(dirname "$0")/lines"
  case "$line" in
    remove) echo removed ;;
    close) echo closed ;;
    apply*) if [ "$FAKE_MODE" = failagain ]; then echo "failed 5"; else echo applied; fi ;;
  esac
done
)");
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    QStringList read(const QString &name) const
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
    }
    // pkexec's command lines, and the lines the helper got on its input.
    QStringList calls() const { return read(u"calls"_qs); }
    QStringList lines() const { return read(u"lines"_qs); }
    static void removeAndWait(TransparentRules &rules)
    {
        bool done = false;
        rules.remove([&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    }

private slots:
    void initTestCase()
    {
        writeFake();
        qputenv("VORLUNE_PKEXEC", dir.filePath(u"pkexec"_qs).toUtf8());
        qputenv("VORLUNE_TRANSPARENT_HELPER", "/usr/libexec/vorlune/vorlune-transparent");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(u"config"_qs)));
    }
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_qs));
        QFile::remove(dir.filePath(u"calls"_qs));
        QFile::remove(dir.filePath(u"lines"_qs));
        qunsetenv("FAKE_MODE");
    }

    void dnsServer_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("used");
        QTest::newRow("an address") << u" 9.9.9.9 "_qs << u"9.9.9.9"_qs;
        QTest::newRow("IPv6") << u"2620:fe::fe"_qs << u"2620:fe::fe"_qs;
        // The core sends nothing of the transparent mode to loopback: a stub there is not one.
        QTest::newRow("a local stub") << u"127.0.0.53"_qs << u"8.8.8.8"_qs;
        QTest::newRow("IPv6 loopback") << u"::1"_qs << u"8.8.8.8"_qs;
        QTest::newRow("a name") << u"dns.example"_qs << u"8.8.8.8"_qs;
    }
    void dnsServer()
    {
        QFETCH(QString, set);
        QFETCH(QString, used);
        Preferences::write(QString::fromLatin1(TransparentRules::kDnsServerKey), set);
        QCOMPARE(TransparentRules::dnsServer(), used);
    }

    // Names resolved through systemd-resolved's module go around the table: said once a run.
    void resolvesOutside_data()
    {
        QTest::addColumn<QByteArray>("nsswitch");
        QTest::addColumn<bool>("outside");
        QTest::newRow("Debian's") << QByteArray("passwd: files\nhosts:          files dns\n") << false;
        QTest::newRow("Ubuntu's, with resolved")
            << QByteArray("hosts: files mdns4_minimal [NOTFOUND=return] resolve [!UNAVAIL=return] dns myhostname\n") << true;
        QTest::newRow("dns before resolve") << QByteArray("hosts: files dns resolve\n") << false;
        QTest::newRow("commented out") << QByteArray("# hosts: files resolve\nhosts: files dns # resolve\n") << false;
        QTest::newRow("no hosts line") << QByteArray("passwd: files\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void resolvesOutside()
    {
        QFETCH(QByteArray, nsswitch);
        QFETCH(bool, outside);
        QCOMPARE(TransparentRules::resolvesOutside(nsswitch), outside);
    }

    void tproxyAvailable_data()
    {
        QTest::addColumn<QString>("capability"); // empty: none
        QTest::addColumn<bool>("available");
        QTest::newRow("no file capability") << QString() << false;
        QTest::newRow("CAP_NET_ADMIN permitted, as the package sets it") << u"cap_net_admin+p"_qs << true;
        QTest::newRow("another capability") << u"cap_net_bind_service+ep"_qs << false;
    }
    // The launcher's file capability, read as the kernel stores it.
    void tproxyAvailable()
    {
        QFETCH(QString, capability);
        QFETCH(bool, available);
        const QString setcap = QStandardPaths::findExecutable(u"setcap"_qs, {u"/usr/sbin"_qs, u"/sbin"_qs});
        if (::geteuid() != 0 || setcap.isEmpty())
            QSKIP("needs root and setcap");
        QTemporaryDir dir;
        const QString launcher = dir.filePath(u"vorlune-core-group"_qs);
        QVERIFY(QFile::copy(u"/bin/true"_qs, launcher));
        if (!capability.isEmpty())
            QCOMPARE(QProcess::execute(setcap, {capability, launcher}), 0);
        qputenv("VORLUNE_CORE_GROUP_LAUNCHER", QFile::encodeName(launcher));
        auto restore = qScopeGuard([] { qunsetenv("VORLUNE_CORE_GROUP_LAUNCHER"); });
        QCOMPARE(TransparentRules::tproxyAvailable(), available);
    }

    // One authorisation a run: the helper stays between connects and is asked again by a line.
    void oneHelperForTheRun()
    {
        qputenv("FAKE_MODE", "failagain");
        TransparentRules rules;
        QSignalSpy applied(&rules, &TransparentRules::applied);
        QSignalSpy refused(&rules, &TransparentRules::refused);
        rules.apply(10809, 10853);
        QVERIFY(rules.active());
        QTRY_COMPARE(applied.size(), 1);
        QCOMPARE(rules.step(), TransparentRules::Step::Applied);
        removeAndWait(rules);
        QCOMPARE(rules.step(), TransparentRules::Step::Held);
        QVERIFY(!rules.active());

        rules.apply(10809, 10853); // this helper cannot apply again: said, and still held
        QTRY_COMPARE(refused.size(), 1);
        QCOMPARE(refused.at(0).at(0).value<Failure>().exitCode, 5);
        QCOMPARE(rules.step(), TransparentRules::Step::Held);
        QCOMPARE(calls().size(), 1);
    }

    // While the core is away the table is held closed, and opened again by a line; "hold"
    // (断线保护) goes with each apply, and a deliberate end takes the table even so.
    void heldClosedAndOpenedAgain()
    {
        TransparentRules rules;
        QSignalSpy applied(&rules, &TransparentRules::applied);
        rules.apply(10809, 10853, true);
        QTRY_COMPARE(applied.size(), 1);
        QVERIFY(calls().at(0).endsWith(u" apply %1 10809 10853 hold"_qs.arg(::getuid())));
        rules.close();
        QVERIFY(rules.closed() && rules.active());
        QTRY_COMPARE(rules.step(), TransparentRules::Step::Closed);
        rules.apply(10809, 10853, true, true);
        QTRY_COMPARE(applied.size(), 2);
        QCOMPARE(rules.step(), TransparentRules::Step::Applied);
        rules.removeNow();
        QCOMPARE(lines(), (QStringList{u"close"_qs, u"apply 10809 10853 tproxy hold"_qs, u"remove"_qs}));
        QCOMPARE(calls().size(), 1);
    }

    // A close asked while the apply is under way (the core went during the password prompt)
    // closes the table as soon as it is there; nothing reports it in force.
    void closedWhileApplying()
    {
        TransparentRules rules;
        QSignalSpy applied(&rules, &TransparentRules::applied);
        rules.apply(10809, 10853);
        rules.close();
        QCOMPARE(rules.step(), TransparentRules::Step::Asking);
        QTRY_COMPARE(rules.step(), TransparentRules::Step::Closed);
        QCOMPARE(applied.size(), 0);
        QCOMPARE(lines(), QStringList{u"close"_qs});
    }

    // An apply that fails on a table held closed leaves it closed: nft changed nothing.
    void aFailedApplyLeavesItClosed()
    {
        qputenv("FAKE_MODE", "failagain");
        TransparentRules rules;
        QSignalSpy refused(&rules, &TransparentRules::refused);
        rules.apply(10809, 10853);
        QTRY_COMPARE(rules.step(), TransparentRules::Step::Applied);
        rules.close();
        QTRY_COMPARE(rules.step(), TransparentRules::Step::Closed);
        rules.apply(10809, 10853);
        QTRY_COMPARE(refused.size(), 1);
        QCOMPARE(rules.step(), TransparentRules::Step::Closed);
        QVERIFY(rules.active());
    }

    void howAskingEnds_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("exitCode"); // of the refusal; 0: none, the user disconnected first
        QTest::newRow("prompt dismissed") << QByteArray("dismiss") << 126;
        QTest::newRow("no pkexec") << QByteArray("missing") << int(TransparentRules::kNoPkexec);
        QTest::newRow("disconnect while the prompt is open") << QByteArray("prompt") << 0;
    }
    void howAskingEnds()
    {
        QFETCH(QByteArray, mode);
        QFETCH(int, exitCode);
        qputenv("FAKE_MODE", mode);
        const QByteArray pkexec = qgetenv("VORLUNE_PKEXEC");
        if (mode == "missing")
            qputenv("VORLUNE_PKEXEC", "/nonexistent/pkexec");
        auto restore = qScopeGuard([pkexec] { qputenv("VORLUNE_PKEXEC", pkexec); });
        TransparentRules rules;
        QSignalSpy refused(&rules, &TransparentRules::refused);
        rules.apply(10809, 10853);
        if (exitCode) {
            QTRY_COMPARE(refused.size(), 1);
            QCOMPARE(refused.at(0).at(0).value<Failure>().exitCode, exitCode);
        } else {
            QTRY_COMPARE(calls().size(), 1);
            removeAndWait(rules); // the waiting pkexec is ended, not waited for
            QTest::qWait(100);
            QCOMPARE(refused.size(), 0);
        }
        QCOMPARE(rules.step(), TransparentRules::Step::None);
        QVERIFY(!rules.active());
    }

    // Each code a refusal can carry, the helper's, pkexec's and the client's own, by what it means.
    void whatACodeMeans_data()
    {
        using U = Failure::Unavailable;
        QTest::addColumn<int>("code");
        QTest::addColumn<U>("meaning");
        QTest::newRow("no pkexec") << int(TransparentRules::kNoPkexec) << U::NoPkexec;
        QTest::newRow("parts not installed") << int(TransparentRules::kNotInstalled) << U::NotInstalled;
        QTest::newRow("helper ended") << int(TransparentRules::kHelperEnded) << U::HelperEnded;
        QTest::newRow("prompt dismissed") << 126 << U::NotAuthorised;
        QTest::newRow("not authorised") << 127 << U::NotAuthorised;
        QTest::newRow("another user's authorisation") << 3 << U::WrongUser;
        QTest::newRow("nft failed") << 5 << U::RulesFailed;
        QTest::newRow("no core group") << 7 << U::NoCoreGroup;
        QTest::newRow("usage") << 2 << U::Other;
        QTest::newRow("unknown") << 42 << U::Other;
    }
    void whatACodeMeans()
    {
        QFETCH(int, code);
        QFETCH(Failure::Unavailable, meaning);
        QCOMPARE(TransparentRules::meaning(code), meaning);
    }

    // A helper that dies while its table is in force may have left it: the next removal asks
    // for "remove" through pkexec.
    void aKilledHelperIsRepaired()
    {
        TransparentRules rules;
        QSignalSpy applied(&rules, &TransparentRules::applied);
        QSignalSpy lost(&rules, &TransparentRules::lost);
        rules.apply(10809, 10853);
        QTRY_COMPARE(applied.size(), 1);
        QVERIFY(QProcess::execute(u"pkill"_qs, {u"-KILL"_qs, u"-f"_qs, u"^/bin/sh "_qs + dir.filePath(u"pkexec"_qs)}) == 0);
        QTRY_COMPARE(lost.size(), 1);
        QCOMPARE(rules.step(), TransparentRules::Step::None);
        removeAndWait(rules);
        QCOMPARE(calls().size(), 2);
        QVERIFY(calls().at(1).endsWith(u" remove "_qs + QString::number(::getuid())));
    }
};

QTEST_GUILESS_MAIN(TstTransparentRules)
#include "tst_transparent_rules.moc"
