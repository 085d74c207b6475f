// The helper's refusals, run for real in namespaces of their own so that nothing could reach the
// machine's nftables, and the table text it feeds nft, checked by nft itself.
#include "transparent_table.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace vorlune::transparent;

namespace {

// $0 replaces /etc/group inside the new mount namespace, $1 (when 1) nft by a failing one, then
// the rest runs.
const char *const kInNamespace = R"(mount --make-rprivate / && mount --bind "$0" /etc/group &&
    { [ "$1" = 0 ] || mount --bind /bin/false /usr/sbin/nft; } && shift && exec "$@")";

// The default -1 stands for a program that did not start, ran over time or crashed. It equals none
// of the exit codes the tests expect.
struct Result {
    int exitCode = -1;
    QString out, err;
};

Result run(const QString &program, const QStringList &args,
           const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    process.closeWriteChannel(); // a helper that applied after all lets go at once
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// initTestCase writes the two group files and finds out whether namespaces and nft can be used.
// Without them refusals skips altogether, while rules still checks the text and skips only the
// part that loads it.
class TransparentHelperTest : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    bool namespaces = false;

    QString groupFile(bool withCoreGroup) const
    {
        return dir.filePath(withCoreGroup ? "group-with-core" : "group-without-core");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QFile system("/etc/group");
        QVERIFY(system.open(QIODevice::ReadOnly));
        QByteArray lines;
        // Any core group the machine already has is left out, so the "without" file really lacks
        // it and the "with" file has it once, as 64999. The empty piece after the last newline is
        // dropped as well.
        for (const QByteArray &line : system.readAll().split('\n'))
            if (!line.isEmpty() && !line.startsWith("vorlune-core:"))
                lines += line + '\n';
        for (bool with : {false, true}) {
            QFile file(groupFile(with));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(with ? lines + "vorlune-core:x:64999:\n" : lines);
        }
        // The user is checked first, so unshare is not tried without root. The listing runs in a
        // fresh network namespace and uses the same nft path that the failing rows mount over.
        namespaces = geteuid() == 0
            && run("unshare", {"--net", "--mount", "/usr/sbin/nft", "list", "ruleset"}).exitCode == 0;
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("pkexecUid"); // empty: not set
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<bool>("coreGroup");
        QTest::addColumn<bool>("nftFails");
        QTest::addColumn<int>("exitCode");
        // By default run as root, without PKEXEC_UID, with the group and a working nft: only
        // what the row names is wrong.
        struct Setting {
            QString pkexecUid = QString();
            bool asNobody = false, coreGroup = true, nftFails = false;
        };
        // The values must be streamed in the order of the columns above. A Setting names only the
        // members that differ from the defaults.
        const auto row = [](const QString &name, const QStringList &args, int exitCode,
                            const Setting &s = {}) {
            QTest::newRow(qPrintable(name))
                << args << s.pkexecUid << s.asNobody << s.coreGroup << s.nftFails << exitCode;
        };
        // Uid 0 is the caller's own when the test runs as root, so these arguments pass the uid
        // check and a row fails for what it changes.
        const QStringList apply{"apply", "0", "1080", "1053"};
        // The codes go by cause: 2 for a malformed command line, 3 for a uid that is not the
        // caller's, 4 without root, 5 when nft fails and 7 when the group is missing.
        row("no verb", {}, 2);
        row("unknown verb", {"start"}, 2);
        row("apply without the dns port", {"apply", "0", "1080"}, 2);
        row("apply with one more", apply + QStringList{"1054"}, 2);
        row("status without a uid", {"status"}, 2);
        row("remove without a uid", {"remove"}, 2);
        row("remove with two uids", {"remove", "0", "0"}, 2);
        // 0 and 65536 lie just outside the range 1 to 65535. "+80", " 80" and "080" could be read
        // as 80 by a lenient parser but are not its canonical spelling.
        for (const QString port : {"0", "65536", "-1", "+80", "80a", "", " 80", "080", "0x50"})
            row("port '" + port + "'", {"apply", "0", "1080", port}, 2);
        row("hold before tproxy", apply + QStringList{"hold", "tproxy"}, 2);
        row("tproxy twice", apply + QStringList{"tproxy", "tproxy"}, 2);
        // 16777216 is one more than the largest uid that has a mark. It is not the caller's uid
        // either, so code 2 instead of 3 shows that the arguments are judged before the caller.
        row("tproxy for a user past the marks", {"apply", "16777216", "1080", "1053", "tproxy"}, 2);
        row("uid not a number", {"apply", "root", "1080", "1053"}, 2);
        row("uid out of range", {"apply", "4294967295", "1080", "1053"}, 2);
        // The process itself is root and the argument is 0, yet PKEXEC_UID names 1000 as the
        // caller, and that is what counts.
        row("uid not pkexec's caller", apply, 3, {.pkexecUid = "1000"});
        // An unreadable PKEXEC_UID must not be treated as unset: the process's own uid 0 would
        // then match and the removal would go ahead.
        row("PKEXEC_UID not a number", {"remove", "0"}, 3, {.pkexecUid = "1000x"});
        row("uid not ours", {"apply", "1000", "1080", "1053"}, 3);
        row("remove, uid not ours", {"remove", "1000"}, 3);
        row("status, uid not ours", {"status", "1000"}, 3);
        // 65534 is the uid setpriv switches to, so the uid check is met and the lack of root is
        // what refuses.
        row("not root", {"apply", "65534", "1080", "1053"}, 4, {.asNobody = true});
        row("not root, status", {"status", "65534"}, 4, {.asNobody = true});
        row("group missing", apply, 7, {.coreGroup = false});
        for (const QStringList &args : {apply, QStringList{"remove", "0"}, QStringList{"status", "0"}})
            row("nft fails, " + args[0], args, 5, {.nftFails = true});
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, pkexecUid);
        QFETCH(bool, asNobody);
        QFETCH(bool, coreGroup);
        QFETCH(bool, nftFails);
        QFETCH(int, exitCode);
        if (!namespaces)
            QSKIP("needs root, unshare and nft");
        // sh takes the word after the script as $0, the group file, and the next as $1, the nft
        // flag. The script's shift drops only the flag, so "$@" is then the helper's command line.
        QStringList command{"--net", "--mount", "--", "/bin/sh", "-c", kInNamespace,
                            groupFile(coreGroup), nftFails ? "1" : "0"};
        // setpriv comes after the script has done its mounts, since those need root.
        if (asNobody)
            command << "setpriv" << "--reuid=65534" << "--regid=65534" << "--clear-groups";
        command << HELPER << args;
        auto env = QProcessEnvironment::systemEnvironment();
        // A value inherited from whoever started the tests would change the caller in rows that
        // expect none.
        env.remove("PKEXEC_UID");
        if (!pkexecUid.isEmpty())
            env.insert("PKEXEC_UID", pkexecUid);

        const Result result = run("unshare", command, env);
        QCOMPARE(result.exitCode, exitCode);
        // The prefix also proves that the exit code is the helper's own and not one from sh, mount
        // or setpriv. Exactly one newline means exactly one message.
        QVERIFY2(result.err.startsWith("vorlune-transparent: ") && result.err.count('\n') == 1,
                 qPrintable(result.err));
        QCOMPARE(result.out, QString());
    }

    void rules_data()
    {
        // The ids are unsigned because 4294967294 does not fit an int.
        QTest::addColumn<uint>("uid");
        QTest::addColumn<uint>("gid");
        QTest::addColumn<int>("tcpPort");
        QTest::addColumn<int>("dnsPort");
        QTest::addColumn<bool>("tproxy");
        for (bool tproxy : {false, true}) {
            const char *how = tproxy ? ", tproxy" : "";
            QTest::addRow("a user%s", how) << 1000u << 64999u << 10808 << 10853 << tproxy;
            QTest::addRow("root, the smallest ports%s", how) << 0u << 0u << 1 << 2 << tproxy;
            QTest::addRow("the largest marked user%s", how) << 16777215u << 1u << 65535 << 65534 << tproxy;
        }
        // No mark for such a user: the redirect's table, whatever was asked.
        QTest::newRow("the largest ids and ports") << 4294967294u << 4294967294u << 65535 << 65534 << true;
    }

    // The text names the right ids and ports, nft accepts it, and applying it again replaces the
    // table instead of adding to it.
    void rules()
    {
        QFETCH(uint, uid);
        QFETCH(uint, gid);
        QFETCH(int, tcpPort);
        QFETCH(int, dnsPort);
        QFETCH(bool, tproxy);
        const Table table{uid, gid, quint16(tcpPort), quint16(dnsPort), tproxy};
        // Empty when the mode was not asked for or the uid is too large for a mark. The checks
        // below go by this and not by tproxy, which is true in the last row although the
        // redirect's table is expected.
        const auto mark = tproxy ? markOf(uid) : std::nullopt;
        const QString text = QString::fromStdString(applyRules(table));
        // Gives the position of a chain's opening line; the checks below compare positions to see
        // in which order the rules stand.
        const auto chain = [&](const char *name) { return text.indexOf(QString("\tchain %1 {\n").arg(name)); };
        // Only this user's own sockets, outside the core's group, are taken into any chain.
        QVERIFY(!text.contains("skuid !="));
        // DNS to any address, a local stub's included, goes to the core before anything passes.
        const qsizetype dns = text.indexOf(QString("th dport 53 redirect to :%1\n").arg(dnsPort));
        QVERIFY(dns > chain("user_redirect") && dns < text.indexOf("127.0.0.0/8", chain("user_redirect")));
        // For uid 1000 and gid 64999 this is "meta skuid 1000 meta skgid != 64999 jump ". Without
        // the group condition the core's own connections would be sent back to it.
        const QString users = QString("meta skuid %1 meta skgid != %2 jump ").arg(uid).arg(gid);
        const QStringList stayHere{"127.0.0.0/8", "10.0.0.0/8", "192.168.0.0/16", "169.254.0.0/16", "224.0.0.0/4",
                                 "::1", "fc00::/7", "fe80::/10"};
        // In each chain, loopback, private, link-local and multicast destinations (IPv4 and
        // IPv6) pass before anything is sent to the core or refused.
        const auto passFirst = [&](qsizetype from, const QString &act) {
            // The first act after the chain's start is the limit, and each destination has to be
            // found before it. from must not be negative, because indexOf would then count from
            // the end of the text.
            const qsizetype acted = text.indexOf(act, from);
            QVERIFY2(from >= 0 && acted > from, qPrintable(act));
            for (const QString &destination : stayHere) {
                const qsizetype at = text.indexOf(destination, from);
                QVERIFY2(at > from && at < acted, qPrintable(destination));
                // Cuts out the whole line that holds the destination, so that it is known to let
                // the packet pass and not merely to mention the address.
                const qsizetype start = text.lastIndexOf('\n', at) + 1;
                QVERIFY2(text.mid(start, text.indexOf('\n', at) - start).endsWith(" return"), qPrintable(destination));
            }
        };
        if (mark) {
            // Everything but DNS and those destinations is marked, taken back in over loopback
            // and handed to the core; a marked packet the policy route did not take is dropped.
            const QString marked = QString("0x%1").arg(*mark, 8, 16, QChar('0'));
            QCOMPARE(text.count(users), 3);
            // UDP is carried too in this mode, so neither the TCP-only redirect nor the refusal of
            // UDP port 443 belongs in the table.
            QVERIFY(!text.contains("meta l4proto tcp redirect") && !text.contains("udp dport 443 reject"));
            // DNS leaves the marking chain unmarked because the redirect checked above already
            // takes it.
            QVERIFY(text.indexOf("th dport 53 return\n") > chain("user_mark"));
            passFirst(chain("user_mark"), "meta mark set " + marked + "\n");
            QVERIFY(text.indexOf(QString("iifname \"lo\" meta mark %1 meta l4proto { tcp, udp } tproxy to :%2 accept\n")
                                     .arg(marked).arg(tcpPort)) > chain("prerouting_tproxy"));
            QVERIFY(text.indexOf(QString("meta mark %1 oifname != \"lo\" drop\n").arg(marked)) > chain("postrouting_guard"));
            // The transparent ports take only what the table sent there.
            QVERIFY(text.indexOf(QString("meta mark != %1 tcp dport { %2, %3 } ct status & dnat == 0 reject with tcp reset\n")
                                     .arg(marked).arg(tcpPort).arg(dnsPort)) > chain("input_filter"));
            QVERIFY(text.indexOf(QString("meta mark != %1 udp dport %2 reject\n").arg(marked).arg(tcpPort)) > chain("input_filter"));
        } else {
            QCOMPARE(text.count(users), 2);
            // Rules out marks in any rule and also a chain with "mark" in its name.
            QVERIFY(!text.contains("mark"));
            passFirst(chain("user_redirect"), "meta l4proto tcp redirect to :" + QString::number(tcpPort) + "\n");
            passFirst(chain("user_refuse"), " reject");
            // The redirect takes only TCP. Refusing UDP 443, the port of HTTP/3, lets a browser
            // fall back to TCP, which is taken.
            QVERIFY(text.indexOf("udp dport 443 reject\n") > chain("user_refuse"));
            // A redirect is a form of destination NAT, so redirected connections have the dnat bit
            // set. One without it was made straight to the port and is reset.
            QVERIFY(text.indexOf(QString("tcp dport { %1, %2 } ct status & dnat == 0 reject with tcp reset\n")
                                     .arg(tcpPort).arg(dnsPort)) > chain("input_filter"));
        }
        QVERIFY(text.indexOf(QString("udp dport %1 ct status & dnat == 0 reject\n").arg(dnsPort)) > chain("input_filter"));
        // Held closed: nothing redirected; DNS to anywhere refused, then, past the same
        // destinations, all TCP and UDP; the same guard on the ports.
        const QString closed = QString::fromStdString(closedRules(table));
        // Priority -100 is where nftables does destination NAT, so the output hook used for
        // redirecting must be gone too.
        QVERIFY(!closed.contains("redirect") && !closed.contains("hook output priority -100"));
        QCOMPARE(closed.count(QString("meta skuid %1 meta skgid != %2 jump user_refuse\n").arg(uid).arg(gid)), 1);
        const qsizetype dnsRefused = closed.indexOf("udp dport 53 reject\n"), passes = closed.indexOf("fc00::/7");
        const qsizetype udpRefused = closed.indexOf("meta l4proto udp reject\n");
        // indexOf gives -1 for missing text, hence the test against 0. DNS has to be refused
        // before the destinations that pass, of which fc00::/7 is the one looked for, or a
        // resolver on a private address would still be reached.
        QVERIFY(dnsRefused > 0 && closed.indexOf("tcp dport 53 reject with tcp reset\n") < dnsRefused && dnsRefused < passes);
        QVERIFY(passes < closed.indexOf("meta l4proto tcp reject with tcp reset\n") && passes < udpRefused);
        // Compares everything from this chain to the end of the text, so the two tables must agree
        // word for word from there on.
        QVERIFY(closed.contains(text.mid(chain("input_filter"))));
        if (!namespaces)
            QSKIP("needs root, unshare and nft");

        const QString applyFile = dir.filePath("apply.nft"), removeFile = dir.filePath("remove.nft"),
                      closeFile = dir.filePath("close.nft");
        for (const auto &[path, content] : {std::pair{applyFile, text.toStdString()},
                                            std::pair{removeFile, removeRules(uid)},
                                            std::pair{closeFile, closed.toStdString()}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content.data(), qint64(content.size()));
        }
        const QString name = QString::fromStdString(tableName(uid));
        // One network namespace sees the whole life of the table: closed, then applied over it,
        // listed and removed. Each file is loaded twice because repeating a step must succeed,
        // even a removal with no table left. $2 is unquoted so that a name of several words
        // reaches nft as several arguments. set -e stops at the first failure, and the last line
        // succeeds only if the table is gone.
        const Result result = run("unshare", {"--net", "/bin/sh", "-c", R"(set -e
            nft -c -f "$3"; nft -f "$3"; nft -f "$3"
            nft -c -f "$0"; nft -f "$0"; nft -f "$0"
            nft list table $2
            nft -f "$1"; nft -f "$1"
            ! nft list table $2 2>/dev/null)", applyFile, removeFile, name, closeFile});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        // The listing is taken after both loads of the closed and the applied rules, so a table
        // that was added to would show higher counts. With a mark only DNS is redirected; without
        // one, DNS and TCP are.
        QCOMPARE(result.out.count(QString("meta skuid %1 ").arg(uid)), mark ? 3 : 2);
        QCOMPARE(result.out.count("redirect to :"), mark ? 1 : 2);
        QCOMPARE(result.out.count("tproxy to :"), mark ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TransparentHelperTest)
#include "tst_transparent_helper.moc"
