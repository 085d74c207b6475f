/*
 * Runs real ip commands on a veth pair while a WakeWatch listens, and compares the number of
 * checkDue signals with the count the row expects. The process first moves into a network
 * namespace of its own. The pair is built and deleted around each row, so the addresses and routes
 * given to v0 go with it.
 */
#include "connection/wake_watch.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <sched.h>
#include <unistd.h>

// The network watch against the kernel's real news, in a network namespace of the test's own
// (root only): what counts as a new way out, and a burst of changes checked once.
class TstWakeWatch : public QObject
{
    Q_OBJECT

    static void ip(const QString &args)
    {
        QProcess p;
        p.start(u"ip"_qs, args.split(u' '));
        QVERIFY(p.waitForFinished(5000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }

private slots:
    void initTestCase()
    {
        // unshare moves the calling thread; the ip processes it starts inherit the new namespace.
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
            QSKIP("needs a network namespace of its own (root)");
    }

    void init()
    {
        ip(u"link add v0 type veth peer name v1"_qs);
        ip(u"link set v0 up"_qs);
    }
    void cleanup() { ip(u"link del v0"_qs); }

    void networkChanges_data()
    {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<int>("checks");
        QTest::newRow("an address") << QStringList{u"addr add 192.0.2.1/24 dev v0"_qs} << 1;
        QTest::newRow("an IPv6 address") << QStringList{u"addr add 2001:db8::1/64 dev v0 nodad"_qs} << 1;
        QTest::newRow("address, then default route: one check")
            << QStringList{u"addr add 192.0.2.1/24 dev v0"_qs, u"route add default via 192.0.2.254"_qs} << 1;
        QTest::newRow("a link-local address") << QStringList{u"addr add 169.254.7.1/16 dev v0 scope link"_qs} << 0;
        QTest::newRow("a host address") << QStringList{u"addr add 127.0.0.9/8 dev lo"_qs} << 0;
    }
    void networkChanges()
    {
        QFETCH(QStringList, commands);
        QFETCH(int, checks);
        WakeWatch watch;
        QSignalSpy due(&watch, &WakeWatch::checkDue);
        for (const QString &command : commands)
            ip(command);
        // Counting starts only after the settle time plus 500 ms, so a second signal would spoil a
        // row that expects 1, and a stray one a row that expects 0.
        QTest::qWait(WakeWatch::kSettleMs + 500);
        QCOMPARE(due.count(), checks);
    }
};

QTEST_GUILESS_MAIN(TstWakeWatch)
#include "tst_wake_watch.moc"
