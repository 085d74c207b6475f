/*
 * Passes one configuration text per row to ConfigCheck::check() and compares the notice of the
 * refusal it returns, an empty notice meaning acceptance. Loopback listeners pass, while a
 * listener elsewhere is refused with its address in the notice. Text that is no JSON object, has
 * an inbound of the wrong type or repeats a key is refused as badly formed, and a configuration
 * with no inbound has a notice of its own.
 */
#include "vpn/config_check.h"

#include <QRegularExpression>
#include <QTest>

// Which configurations the client runs: only those whose every inbound stays on this machine,
// read as the core reads them.
class TstConfigCheck : public QObject
{
    Q_OBJECT
private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void check_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("notice"); // empty: accepted
        // The address fills %1, so these rows also check which inbound was blamed. A missing
        // listen is reported as 0.0.0.0.
        const QString open = QStringLiteral("线路配置不安全：代理入口监听在本机以外的地址 %1");
        const QString malformed = QStringLiteral("线路配置格式错误");
        QTest::newRow("127.0.0.1") << R"({"inbounds":[{"listen":"127.0.0.1","port":10808}]})" << QString();
        QTest::newRow("another loopback address") << R"({"inbounds":[{"listen":"127.0.0.2","port":1}]})" << QString();
        QTest::newRow("::1") << R"({"inbounds":[{"listen":"::1","port":10808}]})" << QString();
        QTest::newRow("0.0.0.0") << R"({"inbounds":[{"listen":"0.0.0.0","port":10808}]})" << open.arg(u"0.0.0.0");
        QTest::newRow("::") << R"({"inbounds":[{"listen":"::","port":10808}]})" << open.arg(u"::");
        QTest::newRow("a LAN address") << R"({"inbounds":[{"listen":"192.168.1.5"}]})" << open.arg(u"192.168.1.5");
        // A name is refused even if it usually means loopback, because what it resolves to depends
        // on the machine.
        QTest::newRow("a name") << R"({"inbounds":[{"listen":"localhost"}]})" << open.arg(u"localhost");
        QTest::newRow("no listen: every address") << R"({"inbounds":[{"port":10808}]})" << open.arg(u"0.0.0.0");
        QTest::newRow("the second inbound open") << R"({"inbounds":[{"listen":"127.0.0.1"},{"listen":"10.0.0.1"}]})" << open.arg(u"10.0.0.1");
        // A loopback entry in inbounds does not excuse the older field beside it: this inbound has
        // no listen and counts as 0.0.0.0.
        QTest::newRow("older inbound field") << R"({"inbound":{"port":10808},"inbounds":[{"listen":"127.0.0.1"}]})" << open.arg(u"0.0.0.0");
        QTest::newRow("older detour field") << R"({"inbounds":[{"listen":"127.0.0.1"}],"inboundDetour":[{"listen":"0.0.0.0"}]})" << open.arg(u"0.0.0.0");
        // Read as octal, 0177 is 127 and the address is loopback; read as decimal, it is 177 and
        // is not. The notice quotes the text as written.
        QTest::newRow("loopback to Qt, 177.0.0.1 to an older Go") << R"({"inbounds":[{"listen":"0177.0.0.1"}]})" << open.arg(u"0177.0.0.1");
        // the core reads keys regardless of case, and the last of two
        QTest::newRow("Listen") << R"({"inbounds":[{"Listen":"0.0.0.0"}]})" << open.arg(u"0.0.0.0");
        QTest::newRow("INBOUNDS") << R"({"INBOUNDS":[{"listen":"0.0.0.0"}]})" << open.arg(u"0.0.0.0");
        // U+017F, the long s, folds to a plain s, so both keys match under Unicode case folding,
        // though lowering only ASCII letters would miss them.
        QTest::newRow("long s: inboundſ, liſten") << R"({"inbound\u017f":[{"liſten":"0.0.0.0"}]})" << open.arg(u"0.0.0.0");
        QTest::newRow("escaped key") << R"({"inbounds":[{"\u004cisten":"0.0.0.0"}]})" << open.arg(u"0.0.0.0");
        // Here the clash itself is refused: the notice is the one for bad format, not the one
        // naming 0.0.0.0.
        QTest::newRow("Listen after listen") << R"({"inbounds":[{"listen":"127.0.0.1","Listen":"0.0.0.0"}]})" << malformed;
        QTest::newRow("Inbounds after inbounds") << R"({"inbounds":[{"listen":"127.0.0.1"}],"Inbounds":[{"listen":"0.0.0.0"}]})" << malformed;
        QTest::newRow("escaped key after the key") << R"({"inbounds":[{"listen":"127.0.0.1","\u006cisten":"0.0.0.0"}]})" << malformed;
        // The repeated key has nothing to do with listening, which shows that duplicates are
        // refused at any depth.
        QTest::newRow("exact duplicate, nested") << R"({"inbounds":[{"listen":"127.0.0.1","settings":{"auth":"noauth","auth":"password"}}]})" << malformed;
        // U+212A, the Kelvin sign, folds to k, so both keys amount to kcpSettings.
        QTest::newRow("Kelvin sign, nested") << R"({"inbounds":[{"listen":"127.0.0.1","streamSettings":{"kcpSettings":{},"\u212AcpSettings":{"mtu":1}}}]})" << malformed;
        QTest::newRow("surrogate pair escaped and not") << R"({"inbounds":[{"listen":"127.0.0.1"}],"x":[{"\ud83d\ude00":1,"😀":2}]})" << malformed;
        // not a raw string: moc misreads \" inside one
        QTest::newRow("key-like text in values") << "{\"inbounds\":[{\"listen\":\"127.0.0.1\",\"tag\":\"Listen\",\"x\":\"\\\"},{\\\"listen\\\":\\\"0.0.0.0\"}]}" << QString();
        QTest::newRow("no inbounds") << R"({"outbounds":[{"protocol":"freedom"}]})" << QStringLiteral("线路配置中没有代理入口");
        QTest::newRow("inbound not an object") << R"({"inbounds":["127.0.0.1"]})" << malformed;
        QTest::newRow("not JSON") << "listen 127.0.0.1" << malformed;
        QTest::newRow("an array") << R"([{"listen":"127.0.0.1"}])" << malformed;
    }
    void check()
    {
        QFETCH(QString, config);
        QFETCH(QString, notice);
        const auto refusal = ConfigCheck::check(config);
        // No refusal becomes an empty string, so one comparison serves both accepted and refused
        // rows.
        QCOMPARE(refusal ? refusal->notice : QString(), notice);
        if (refusal)
            QVERIFY(!refusal->detail.isEmpty());
    }
};

QTEST_APPLESS_MAIN(TstConfigCheck)
#include "tst_config_check.moc"
