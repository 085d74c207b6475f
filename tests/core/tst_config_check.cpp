/*
 * Runs ConfigCheck::review() over a table of configurations and compares its outcome, which is
 * either a Refusal with a kind and a detail or a Reviewed with the text to run and a list of
 * changes. The rows go from text that passes untouched, through listeners moved to loopback and
 * parts taken out, to text that is refused. An accepted result is reviewed a second time and must
 * come back the same.
 */
#include "failure_facts.h"
#include "line_config/config_check.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

// What the client runs of a line's configuration, read as the core reads it (keys of any case,
// the last of two matching keys wins): nothing listens beyond this machine, no log files, no
// reverse proxy; refused only what cannot be made safe.
class TstConfigCheck : public QObject
{
    Q_OBJECT
private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void review_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("refusal"); // its kind; empty: run
        QTest::addColumn<QString>("written"); // what is run, when it is not the text received
        QTest::addColumn<QStringList>("log"); // the changes, or the refusal's detail
        const QString malformed = QStringLiteral("ConfigMalformed");
        // A null string, which review() tells apart by isNull(): it then compares the text itself
        // and not its parsed form.
        const QString unchanged;
        // Builds the one log line expected for a moved listener. Passing both values to a single
        // arg() keeps a percent sign in one from being taken as a place for the other.
        const auto moved = [](const char *inbound, const char *from) {
            return QStringList{QStringLiteral("%1 listened on %2: moved to 127.0.0.1").arg(QLatin1String(inbound), QString::fromUtf8(from))};
        };
        // The names are given in the order they stand in the text, each as it reads after its
        // escapes are decoded.
        const auto twice = [](const char *first, const char *second) {
            return QStringList{QStringLiteral("one object holds \"%1\" and \"%2\", which the core reads as one key")
                                   .arg(QString::fromUtf8(first), QString::fromUtf8(second))};
        };
        const QString toLoopback = QStringLiteral(R"({"inbounds":[{"listen":"127.0.0.1"}]})");

        // run as received, byte for byte
        QTest::newRow("127.0.0.1") << R"({"inbounds":[{"listen":"127.0.0.1","port":10808}]})" << QString() << unchanged << QStringList();
        // The odd spaces are deliberate: parsing and writing the text again would lose them, so
        // the row fails if an acceptable configuration is rewritten. It also shows that loopback
        // is more than 127.0.0.1.
        QTest::newRow("another loopback address") << R"( {"inbounds" : [{"listen":"127.0.0.2","port":1}]} )" << QString() << unchanged << QStringList();
        QTest::newRow("::1") << R"({"inbounds":[{"listen":"::1","port":10808}]})" << QString() << unchanged << QStringList();
        // "none" and an empty value name no log file, so both keys may stay.
        QTest::newRow("log level, no log files") << R"({"log":{"loglevel":"debug","access":"none","error":""},"inbounds":[{"listen":"127.0.0.1"}]})" << QString() << unchanged << QStringList();
        // not a raw string: moc misreads \" inside one
        QTest::newRow("key-like text in values") << "{\"inbounds\":[{\"listen\":\"127.0.0.1\",\"tag\":\"Listen\",\"x\":\"\\\"},{\\\"listen\\\":\\\"0.0.0.0\"}]}" << QString() << unchanged << QStringList();

        // moved to loopback
        QTest::newRow("0.0.0.0") << R"({"inbounds":[{"listen":"0.0.0.0"}]})" << QString() << toLoopback << moved("inbound 0", "0.0.0.0");
        QTest::newRow("::") << R"({"inbounds":[{"listen":"::"}]})" << QString() << toLoopback << moved("inbound 0", "::");
        QTest::newRow("a LAN address") << R"({"inbounds":[{"listen":"192.168.1.5"}]})" << QString() << toLoopback << moved("inbound 0", "192.168.1.5");
        // Even this name is replaced; an address written out does not depend on how a name is
        // resolved.
        QTest::newRow("a name") << R"({"inbounds":[{"listen":"localhost"}]})" << QString() << toLoopback << moved("inbound 0", "localhost");
        // Read as octal, 0177 is 64 + 56 + 7 = 127; read as decimal it is 177. An address with two
        // readings is written anew.
        QTest::newRow("loopback to Qt, 177.0.0.1 to an older Go") << R"({"inbounds":[{"listen":"0177.0.0.1"}]})" << QString() << toLoopback << moved("inbound 0", "0177.0.0.1");
        // Without the key the core listens on every address, so the key is added and the port is
        // kept.
        QTest::newRow("no listen") << R"({"inbounds":[{"port":10808}]})" << QString() << R"({"inbounds":[{"listen":"127.0.0.1","port":10808}]})" << moved("inbound 0", "every address (no listen)");
        QTest::newRow("listen null") << R"({"inbounds":[{"listen":null}]})" << QString() << toLoopback << moved("inbound 0", "null");
        // The log counts inbounds from 0, and the first one, already on loopback, adds no line.
        QTest::newRow("the second inbound") << R"({"inbounds":[{"listen":"127.0.0.1"},{"listen":"10.0.0.1"}]})" << QString() << R"({"inbounds":[{"listen":"127.0.0.1"},{"listen":"127.0.0.1"}]})" << moved("inbound 1", "10.0.0.1");
        // The older field is checked as well, even when the newer list beside it needs no change.
        QTest::newRow("older inbound field") << R"({"inbound":{"port":10808},"inbounds":[{"listen":"127.0.0.1"}]})" << QString() << R"({"inbound":{"listen":"127.0.0.1","port":10808},"inbounds":[{"listen":"127.0.0.1"}]})" << moved("the older inbound", "every address (no listen)");
        QTest::newRow("older detour field") << R"({"inboundDetour":[{"listen":"::"}]})" << QString() << R"({"inboundDetour":[{"listen":"127.0.0.1"}]})" << moved("inbound detour 0", "::");
        // The value is changed under the key as it was spelled. Adding a second key in lower case
        // would create the very duplicate that is refused further down.
        QTest::newRow("Listen") << R"({"inbounds":[{"Listen":"0.0.0.0"}]})" << QString() << R"({"inbounds":[{"Listen":"127.0.0.1"}]})" << moved("inbound 0", "0.0.0.0");
        QTest::newRow("INBOUNDS") << R"({"INBOUNDS":[{"listen":"0.0.0.0"}]})" << QString() << R"({"INBOUNDS":[{"listen":"127.0.0.1"}]})" << moved("inbound 0", "0.0.0.0");
        // The long s, U+017F, folds to an ordinary s when case is ignored, so both keys match. The
        // expected text has the letter itself where the input has an escape; parsed, they are
        // equal.
        QTest::newRow("long s: inboundſ, liſten") << R"({"inbound\u017f":[{"liſten":"0.0.0.0"}]})" << QString() << R"({"inboundſ":[{"liſten":"127.0.0.1"}]})" << moved("inbound 0", "0.0.0.0");
        // The escape 004c is a capital L, so the key is recognised after decoding, not in the raw
        // text.
        QTest::newRow("escaped key") << R"({"inbounds":[{"\u004cisten":"0.0.0.0"}]})" << QString() << R"({"inbounds":[{"Listen":"127.0.0.1"}]})" << moved("inbound 0", "0.0.0.0");

        // taken out
        QTest::newRow("log files") << R"({"log":{"access":"/tmp/a.log","ERROR":"/home/u/.bashrc","loglevel":"debug"},"inbounds":[{"listen":"127.0.0.1"}]})"
                                   << QString() << R"({"log":{"loglevel":"debug"},"inbounds":[{"listen":"127.0.0.1"}]})"
                                   << QStringList{u"log.access dropped: the core would write its log to /tmp/a.log"_qs,
                                                  u"log.error dropped: the core would write its log to /home/u/.bashrc"_qs};
        // The whole object goes, whatever the case of its key, and the inbounds are left alone.
        QTest::newRow("reverse") << R"({"inbounds":[{"listen":"127.0.0.1"}],"Reverse":{"bridges":[{"tag":"b","domain":"lan.example"}]}})"
                                 << QString() << R"({"inbounds":[{"listen":"127.0.0.1"}]})"
                                 << QStringList{u"reverse dropped: its bridge or portal would open this machine and its network to the service"_qs};

        // refused
        QTest::newRow("Listen after listen") << R"({"inbounds":[{"listen":"127.0.0.1","Listen":"0.0.0.0"}]})" << malformed << QString() << twice("listen", "Listen");
        QTest::newRow("Inbounds after inbounds") << R"({"inbounds":[{"listen":"127.0.0.1"}],"Inbounds":[{"listen":"0.0.0.0"}]})" << malformed << QString() << twice("inbounds", "Inbounds");
        // The escape 006c is a small l, so both keys decode to the same name and the message shows
        // it twice.
        QTest::newRow("escaped key after the key") << R"({"inbounds":[{"listen":"127.0.0.1","\u006cisten":"0.0.0.0"}]})" << malformed << QString() << twice("listen", "listen");
        // The duplicate sits in the settings and has nothing to do with the address: objects at
        // any depth shown here are checked.
        QTest::newRow("exact duplicate, nested") << R"({"inbounds":[{"listen":"127.0.0.1","settings":{"auth":"noauth","auth":"password"}}]})" << malformed << QString() << twice("auth", "auth");
        // The Kelvin sign, U+212A, folds to k, so the two keys count as one.
        QTest::newRow("Kelvin sign, nested") << R"({"inbounds":[{"listen":"127.0.0.1","streamSettings":{"kcpSettings":{},"\u212AcpSettings":{"mtu":1}}}]})" << malformed << QString() << twice("kcpSettings", "\u212AcpSettings");
        // The escaped pair d83d and de00 makes up U+1F600, the same character as the one written
        // out, so the halves have to be joined before keys are compared.
        QTest::newRow("surrogate pair escaped and not") << R"({"inbounds":[{"listen":"127.0.0.1"}],"x":[{"\ud83d\ude00":1,"😀":2}]})" << malformed << QString() << twice("😀", "😀");
        QTest::newRow("not JSON") << "listen 127.0.0.1" << malformed << QString() << QStringList{u"the configuration is not JSON: illegal value"_qs};
        QTest::newRow("an array") << R"([{"listen":"127.0.0.1"}])" << malformed << QString() << QStringList{u"the configuration is not a JSON object"_qs};
        // An empty list has a kind of its own, since the text is well formed but gives the client
        // nothing to connect to.
        QTest::newRow("no inbounds") << R"({"inbounds":[],"outbounds":[{"protocol":"freedom"}]})" << u"ConfigNoInbound"_qs << QString() << QStringList{u"the configuration has no inbound"_qs};
        QTest::newRow("inbound not an object") << R"({"inbounds":["127.0.0.1"]})" << malformed << QString() << QStringList{u"inbound 0 is not an object"_qs};
        QTest::newRow("inbounds not a list") << R"({"inbounds":{"listen":"127.0.0.1"}})" << malformed << QString() << QStringList{u"inbounds is not a list"_qs};
    }
    void review()
    {
        QFETCH(QString, config);
        QFETCH(QString, refusal);
        QFETCH(QString, written);
        QFETCH(QStringList, log);
        const auto result = ConfigCheck::review(config);
        // get_if gives null when the configuration was accepted, and the checks after this block
        // then apply.
        if (const auto *refused = std::get_if<ConfigCheck::Refusal>(&result)) {
            QCOMPARE(facts(*refused), refusal);
            QCOMPARE(QStringList{refused->detail}, log);
            return;
        }
        // An accepted configuration fails here if its row expected a refusal.
        QCOMPARE(QString(), refusal);
        const auto &reviewed = std::get<ConfigCheck::Reviewed>(result);
        QCOMPARE(reviewed.changes, log);
        if (written.isNull()) {
            QCOMPARE(reviewed.config, config);
            return;
        }
        // Compared as parsed documents, because key order and spacing may change when the text is
        // written again.
        const QJsonDocument expected = QJsonDocument::fromJson(written.toUtf8());
        // Guards the table itself: a typing error in the expected text would parse to a null
        // document, and that could equal another failed parse.
        QVERIFY(expected.isObject());
        QCOMPARE(QJsonDocument::fromJson(reviewed.config.toUtf8()), expected);
        // what was made safe stays as it is
        const auto again = ConfigCheck::review(reviewed.config);
        QVERIFY(std::holds_alternative<ConfigCheck::Reviewed>(again));
        // This time the text is compared, so a second pass over an already changed configuration
        // must not alter a byte.
        QCOMPARE(std::get<ConfigCheck::Reviewed>(again).config, reviewed.config);
    }
};

// Runs without an application object, as review() needs no event loop.
QTEST_APPLESS_MAIN(TstConfigCheck)
#include "tst_config_check.moc"
