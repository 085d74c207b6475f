// The launcher's review of the core's configuration: the one use of CAP_NET_ADMIN that passes,
// and the spellings the core would read the same way that must not slip by.
#include "core_config_review.h"

#include <QJsonDocument>
#include <QTest>

using namespace vorlune::transparent;

namespace {

// A transparent inbound as the client adds it, with room for the row's changes.
QByteArray config(const QString &inbound, const QString &rest = {})
{
    // Puts the given inbound after a plain SOCKS one, so the review has to look past the first
    // entry to find it. The outbound carries tcpFastOpen in the passing rows too, so a sockopt
    // block must not be refused merely for being there. rest follows the outbounds array and
    // brings its own leading comma.
    return QStringLiteral(R"({"inbounds":[{"port":10808,"protocol":"socks"},%1],
        "outbounds":[{"protocol":"freedom","streamSettings":{"sockopt":{"tcpFastOpen":true}}}]%2})")
        .arg(inbound, rest)
        .toUtf8();
}

QString tproxyInbound(const QString &listen = u"127.0.0.1"_qs, const QString &protocol = u"dokodemo-door"_qs,
                      const QString &sockopt = uR"("tproxy":"tproxy")"_qs)
{
    // The defaults give an inbound that passes with tproxy set, so a row changes just the part it
    // tests. sockopt is the inside of the object, without braces.
    return QStringLiteral(R"({"protocol":"%1","listen":"%2","port":10809,
        "settings":{"network":"tcp,udp","followRedirect":true},"streamSettings":{"sockopt":{%3}}})")
        .arg(protocol, listen, sockopt);
}

} // namespace

class CoreConfigReviewTest : public QObject
{
    Q_OBJECT
private slots:
    void review_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("refused"); // a part of the refusal; empty: passes
        QTest::addColumn<bool>("tproxy");
        QTest::newRow("a line without the mode") << config(u"{\"port\":1,\"protocol\":\"http\"}"_qs) << QString() << false;
        QTest::newRow("TPROXY on IPv4 loopback") << config(tproxyInbound()) << QString() << true;
        QTest::newRow("TPROXY on IPv6 loopback") << config(tproxyInbound(u"::1"_qs)) << QString() << true;
        // The value decides, not the key: "redirect" passes but leaves tproxy false.
        QTest::newRow("redirect asks for no capability")
            << config(tproxyInbound(u"127.0.0.1"_qs, u"dokodemo-door"_qs, uR"("tproxy":"redirect")"_qs)) << QString() << false;
        QTest::newRow("any case") << config(tproxyInbound(u"::1"_qs, u"dokodemo-door"_qs, uR"("TProxy":"TPROXY")"_qs))
                                  << QString() << true;
        QTest::newRow("TPROXY on every address") << config(tproxyInbound(u"0.0.0.0"_qs)) << "may not set" << false;
        QTest::newRow("TPROXY on a SOCKS inbound")
            << config(tproxyInbound(u"127.0.0.1"_qs, u"socks"_qs)) << "may not set \"tproxy\"" << false;
        // The inbound is the passing one, so the refusal has to come from the top-level
        // "outbound". The expected path is in lower case although the row writes streamSettings,
        // because it is made of folded keys.
        QTest::newRow("TPROXY on an outbound (any source address)")
            << config(tproxyInbound(), uR"(,"outbound":{"protocol":"freedom","streamSettings":{"sockopt":{"tproxy":"tproxy"}}})"_qs)
            << "/outbound/streamsettings/sockopt may not set" << false;
        QTest::newRow("a mark (past policy routing)")
            << config(tproxyInbound(u"127.0.0.1"_qs, u"dokodemo-door"_qs, uR"("mark":255)"_qs)) << "may not set \"mark\"" << false;
        // The core folds keys as Unicode does: the long s is an s, the Kelvin sign a k.
        QTest::newRow("a mark spelled with a Kelvin sign")
            << config(tproxyInbound(u"127.0.0.1"_qs, u"dokodemo-door"_qs, u"\"mar\u212a\":1"_qs)) << "may not set" << false;
        // A byte-for-byte search for "sockopt" would find no socket options here and let the mark
        // inside through.
        QTest::newRow("sockopt spelled with a long s")
            << config(u"{\"port\":1,\"protocol\":\"http\",\"streamSettings\":{\"\u017fockopt\":{\"mark\":1}}}"_qs)
            << "may not set" << false;
        QTest::newRow("a key given twice in other case")
            << config(tproxyInbound(), uR"(,"Inbounds":[])"_qs) << "given twice" << false;
        // Reading just the first spelling would show loopback while the second asks for every
        // address.
        QTest::newRow("a listen given twice")
            << config(u"{\"protocol\":\"dokodemo-door\",\"listen\":\"127.0.0.1\",\"Listen\":\"0.0.0.0\"}"_qs)
            << "given twice" << false;
        // The replacement works on the finished text and turns the sockopt object into an empty
        // array, leaving the rest of the inbound as it was.
        QTest::newRow("sockopt not an object") << config(tproxyInbound().replace(uR"({"tproxy":"tproxy"})"_qs, u"[]"_qs))
                                               << "not an object" << false;
        QTest::newRow("an unknown socket option") << config(tproxyInbound(u"::1"_qs, u"dokodemo-door"_qs, uR"("bindToDevice":"eth0")"_qs))
                                                  << "may not set" << false;
        QTest::newRow("not JSON") << QByteArray("{\"inbounds\": [") << "not JSON" << false;
        QTest::newRow("with a comment") << QByteArray("// the line\n{}") << "not JSON" << false;
        // An array is valid JSON, so it gets past the parser and needs a refusal of its own.
        QTest::newRow("not an object") << QByteArray("[]") << "not a JSON object" << false;
    }

    void review()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, refused);
        QFETCH(bool, tproxy);
        const ReviewedConfig reviewed = reviewCoreConfig(json);
        // An empty refused demands an empty refusal; otherwise it only has to occur somewhere in
        // the message.
        QVERIFY2(refused.isEmpty() ? reviewed.refusal.isEmpty() : reviewed.refusal.contains(refused),
                 qPrintable(reviewed.refusal));
        // A refused configuration reports false even when it also holds a good TPROXY inbound, as
        // in the outbound row.
        QCOMPARE(reviewed.tproxy, tproxy);
        // What passes goes on as it was read; what is refused, not at all.
        if (refused.isEmpty())
            QCOMPARE(QJsonDocument::fromJson(reviewed.config), QJsonDocument::fromJson(json));
        else
            QVERIFY(reviewed.config.isEmpty());
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(CoreConfigReviewTest)
#include "tst_core_config_review.moc"
