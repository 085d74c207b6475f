/*
 * Checks the step that adds transparent inbounds to a core configuration, using literal JSON in
 * and literal JSON out. Each data row feeds one configuration through TransparentConfig::add and
 * compares the parsed result with the expected document, or expects a refusal with an error text.
 * An accepted result then goes through reviewCoreConfig, so the two sides have to agree on what
 * may be started and on when TPROXY is in use. A second test writes a result to disk and has an
 * installed v2ray binary check it, and is skipped where there is none.
 */
#include "core_config_review.h"
#include "line_config/transparent_config.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The transparent inbounds added to a reviewed configuration: what is added, with which tags and
// sniffing, which routing rules take them, and that nothing else changes.
class TstTransparentConfig : public QObject
{
    Q_OBJECT

    static TransparentConfig::Inbounds inbounds(bool ipv6 = true, bool tproxy = false)
    {
        return {10808, 10809, 10853, u"8.8.8.8"_qs, ipv6, tproxy};
    }
    static QJsonObject json(const char *text)
    {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text));
        // QVERIFY2 leaves the enclosing function with a plain return, which a function returning a
        // value can't have, hence the lambda. A failure is recorded but execution goes on, and
        // json then returns an empty object.
        [&] { QVERIFY2(doc.isObject(), text); }();
        return doc.object();
    }

private slots:
    // Runs before each data row, so a Qt warning logged during any of them fails that row.
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_qs)); }

    void add_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<QByteArray>("expected"); // empty: refused
        QTest::addColumn<bool>("tproxy");

        // Left without its closing brace so that a row can append sniffing or streamSettings
        // first; each use has to add the "}" itself.
        const QByteArray tcp = R"({"tag":"transparent-tcp","protocol":"dokodemo-door","listen":"127.0.0.1","port":10809,
            "settings":{"network":"tcp","followRedirect":true})";
        const QByteArray dns = R"({"tag":"transparent-dns","protocol":"dokodemo-door","listen":"127.0.0.1","port":10853,
            "settings":{"address":"8.8.8.8","port":53,"network":"tcp,udp"}})";
        const QByteArray dns6 = R"({"tag":"transparent-dns6","protocol":"dokodemo-door","listen":"::1","port":10853,
            "settings":{"address":"8.8.8.8","port":53,"network":"tcp,udp"}})";
        const QByteArray sniff = R"("sniffing":{"enabled":true,"destOverride":["http","tls"]})";
        // Loopback destinations of the transparent inbounds go nowhere, before any other rule.
        const QByteArray blackhole = R"({"tag":"transparent-blackhole","protocol":"blackhole"})";
        // The tags are pasted in as they are, so the caller passes them quoted and separated by
        // commas.
        const auto loopback = [](const QByteArray &tags) -> QByteArray {
            return QByteArray(R"({"type":"field","inboundTag":[)") + tags
                + R"(],"ip":["127.0.0.0/8","::1/128"],"outboundTag":"transparent-blackhole"})";
        };
        // The order matters: JSON arrays compare element by element, and the new tags are expected
        // in the order the inbounds are added.
        const QByteArray allTags = R"("transparent-tcp","transparent-dns","transparent-dns6")";

        // The second rule's inboundTag is a plain string and has to become an array of four to
        // hold the new tags. The api rule and the one without inboundTag stay as they were. Only
        // the TCP inbound gets the sniffing. The blackhole goes last because V2Ray sends unmatched
        // traffic to the first outbound, which has to remain proxy.
        QTest::newRow("sniffing copied, rules naming the SOCKS inbound take the new tags")
            << QByteArray(R"({"inbounds":[{"tag":"socks-in","port":10808,"listen":"127.0.0.1","protocol":"socks",)" + sniff + R"(}],
                 "outbounds":[{"protocol":"vmess","tag":"proxy"},{"protocol":"freedom","tag":"direct"}],
                 "routing":{"domainStrategy":"IPIfNonMatch","rules":[
                   {"type":"field","inboundTag":["socks-in"],"domain":["geosite:cn"],"outboundTag":"direct"},
                   {"type":"field","inboundTag":"socks-in","outboundTag":"proxy"},
                   {"type":"field","inboundTag":["api"],"outboundTag":"api"},
                   {"type":"field","ip":["geoip:private"],"outboundTag":"direct"}]}})")
            << true
            << QByteArray(R"({"inbounds":[{"tag":"socks-in","port":10808,"listen":"127.0.0.1","protocol":"socks",)" + sniff + R"(},)"
                          + tcp + "," + sniff + "}," + dns + "," + dns6 + R"(],
                 "outbounds":[{"protocol":"vmess","tag":"proxy"},{"protocol":"freedom","tag":"direct"},)" + blackhole + R"(],
                 "routing":{"domainStrategy":"IPIfNonMatch","rules":[)" + loopback(allTags) + R"(,
                   {"type":"field","inboundTag":["socks-in","transparent-tcp","transparent-dns","transparent-dns6"],"domain":["geosite:cn"],"outboundTag":"direct"},
                   {"type":"field","inboundTag":["socks-in","transparent-tcp","transparent-dns","transparent-dns6"],"outboundTag":"proxy"},
                   {"type":"field","inboundTag":["api"],"outboundTag":"api"},
                   {"type":"field","ip":["geoip:private"],"outboundTag":"direct"}]}})")
            << false;

        // TPROXY: the first port takes TCP and UDP, on IPv4 and IPv6 loopback, with the socket
        // option the launcher lets through for these alone.
        const QByteArray tproxied = R"("settings":{"network":"tcp,udp","followRedirect":true},
            "streamSettings":{"sockopt":{"tproxy":"tproxy"}})";
        // There is no outbounds list in the input, so one is created for the blackhole. The single
        // tag "in" grows to five, as TCP now has an IPv6 inbound too.
        QTest::newRow("TPROXY on both loopbacks")
            << QByteArray(R"({"inbounds":[{"tag":"in","port":10808,"protocol":"socks"}],
                 "routing":{"rules":[{"inboundTag":"in","outboundTag":"proxy"}]}})")
            << true
            << QByteArray(R"({"inbounds":[{"tag":"in","port":10808,"protocol":"socks"},
                 {"tag":"transparent-tcp","protocol":"dokodemo-door","listen":"127.0.0.1","port":10809,)" + tproxied + R"(},
                 {"tag":"transparent-tcp6","protocol":"dokodemo-door","listen":"::1","port":10809,)" + tproxied + "}," + dns + "," + dns6 + R"(],
                 "outbounds":[)" + blackhole + R"(],
                 "routing":{"rules":[)" + loopback(R"("transparent-tcp","transparent-tcp6","transparent-dns","transparent-dns6")") + R"(,
                   {"inboundTag":["in","transparent-tcp","transparent-tcp6","transparent-dns","transparent-dns6"],"outboundTag":"proxy"}]}})")
            << true;

        // The text "10808" has to match the numeric port. The old inbound and outbound keys stay
        // untouched, and routing is created with the loopback rule alone.
        QTest::newRow("an older single inbound, its port as text: the new ones go into inbounds")
            << QByteArray(R"({"inbound":{"port":"10808","protocol":"socks"},"outbound":{"protocol":"freedom"}})")
            << true
            << QByteArray(R"({"inbound":{"port":"10808","protocol":"socks"},"outbound":{"protocol":"freedom"},
                 "inbounds":[)" + tcp + "}," + dns + "," + dns6 + R"(],"outbounds":[)" + blackhole + R"(],
                 "routing":{"rules":[)" + loopback(allTags) + "]}}")
            << false;

        // Additions go into the existing "Inbounds" and "Rules" rather than a second lower-case
        // key beside them. Without IPv6 there is no transparent-dns6, yet the loopback rule still
        // lists ::1/128.
        QTest::newRow("keys in another case are the core's keys; no IPv6 loopback")
            << QByteArray(R"({"Inbounds":[{"Tag":"in","Port":10808,"protocol":"socks"}],
                 "Routing":{"Rules":[{"InboundTag":["in"],"outboundTag":"proxy"}]}})")
            << false
            << QByteArray(R"({"Inbounds":[{"Tag":"in","Port":10808,"protocol":"socks"},)" + tcp + "}," + dns + R"(],
                 "outbounds":[)" + blackhole + R"(],
                 "Routing":{"Rules":[)" + loopback(R"("transparent-tcp","transparent-dns")") + R"(,
                   {"InboundTag":["in","transparent-tcp","transparent-dns"],"outboundTag":"proxy"}]}})")
            << false;

        // 1080 is not 10808, so add has nothing to attach to and refuses.
        QTest::newRow("no inbound on the SOCKS port") << QByteArray(R"({"inbounds":[{"port":1080,"protocol":"socks"}]})") << true
                                                      << QByteArray() << false;
        QTest::newRow("not an object") << QByteArray("[]") << true << QByteArray() << false;
    }

    void add()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, ipv6);
        QFETCH(QByteArray, expected);
        QFETCH(bool, tproxy);
        QString error;
        const auto added = TransparentConfig::add(QString::fromUtf8(config), inbounds(ipv6, tproxy), &error);
        if (expected.isEmpty()) {
            QVERIFY(!added);
            QVERIFY(!error.isEmpty());
            return;
        }
        QVERIFY2(added, qPrintable(error));
        // Comparing parsed objects ignores whitespace and key order, but not the order of
        // inbounds, outbounds or rules.
        QCOMPARE(QJsonDocument::fromJson(added->config.toUtf8()).object(), json(expected.constData()));
        QVERIFY(!added->changes.isEmpty());
        // The core launcher passes it, and gives the core CAP_NET_ADMIN for TPROXY alone.
        const auto reviewed = vorlune::transparent::reviewCoreConfig(added->config.toUtf8());
        QVERIFY2(reviewed.refusal.isEmpty(), qPrintable(reviewed.refusal));
        QCOMPARE(reviewed.tproxy, tproxy);
    }

    void coreAccepts_data()
    {
        QTest::addColumn<bool>("tproxy");
        QTest::newRow("redirect") << false;
        QTest::newRow("TPROXY") << true;
    }

    // The real core takes what was added.
    void coreAccepts()
    {
        QFETCH(bool, tproxy);
        const QString core = QStandardPaths::findExecutable(u"v2ray"_qs);
        // The skip comes before any work, so a machine without the core reports neither a pass nor
        // a failure.
        if (core.isEmpty())
            QSKIP("no V2Ray core on this machine");
        QString error;
        const auto added = TransparentConfig::add(
            uR"({"inbounds":[{"tag":"socks-in","port":10808,"listen":"127.0.0.1","protocol":"socks","settings":{"udp":true},
                 "sniffing":{"enabled":true,"destOverride":["http","tls"]}}],
                 "outbounds":[{"protocol":"freedom","tag":"direct"}],
                 "routing":{"rules":[{"type":"field","inboundTag":["socks-in"],"outboundTag":"direct"}]}})"_qs,
            inbounds(true, tproxy), &error);
        QVERIFY2(added, qPrintable(error));
        QTemporaryDir dir;
        QFile file(dir.filePath(u"config.json"_qs));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(added->config.toUtf8());
        // Closing flushes the buffered text, so the core started next reads the whole file.
        file.close();
        QProcess p;
        p.start(core, {u"-test"_qs, u"-config"_qs, file.fileName()});
        // Also fails if the core could not be started or takes more than 20 seconds.
        QVERIFY(p.waitForFinished(20000));
        QVERIFY2(p.exitCode() == 0, p.readAll().constData());
    }
};

// Needs no display, since it creates a QCoreApplication. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstTransparentConfig)
#include "tst_transparent_config.moc"
