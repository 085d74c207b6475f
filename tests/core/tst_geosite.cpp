/*
 * Checks both halves of GeoSite and the tool that joins them: parseList turns list text into rules
 * or an error that names the line, and encode turns entries into exact protobuf bytes. Both are
 * tested from tables in memory, while the tool runs as its own process on files in a temporary
 * directory. The tool's output for example.cn is compared with the same bytes as the first encode
 * row.
 */
#include "geosite.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using GeoSite::Domain;
// Lets test tables hold lists of entries, which addColumn and QFETCH pass around inside a
// QVariant.
Q_DECLARE_METATYPE(GeoSite::Entry)

namespace {
// Uses the type as an index into names, so the order of the names has to follow the enum's values:
// Plain is 0 and Full is 3.
QStringList describe(const QList<Domain> &domains)
{
    static const QStringList names{QStringLiteral("keyword"), QStringLiteral("regexp"), QStringLiteral("domain"),
                                   QStringLiteral("full")};
    QStringList out;
    for (const Domain &d : domains)
        out << names[d.type] + QLatin1Char(':') + d.value;
    return out;
}
}

class GeoSiteTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void encodes_data()
    {
        QTest::addColumn<QList<GeoSite::Entry>>("entries");
        QTest::addColumn<QByteArray>("bytes");
        const QString cn = QStringLiteral("CN");
        // Lengths build up from the inside. The type takes 2 bytes and the name 2 + 10, so the
        // rule is 14 long; the code takes 4 and the rule's header 2, so the entry is 20.
        QTest::newRow("one domain") << QList<GeoSite::Entry>{{cn, {{Domain::RootDomain, QStringLiteral("example.cn")}}}}
                                    << QByteArray::fromHex("0a140a02434e120e0802120a6578616d706c652e636e");
        // proto3 writes no zero enum: a keyword rule has no type field.
        QTest::newRow("keyword") << QList<GeoSite::Entry>{{cn, {{Domain::Plain, QStringLiteral("baidu")}}}}
                                 << QByteArray::fromHex("0a0d0a02434e120712056261696475");
        QTest::newRow("full then regexp")
            << QList<GeoSite::Entry>{{cn, {{Domain::Full, QStringLiteral("a.cn")}, {Domain::Regex, QStringLiteral("^b$")}}}}
            << QByteArray::fromHex("0a170a02434e12080803120461" "2e636e1207080112035e6224");
        // An entry without rules is still written, with its code alone, and entries follow each
        // other in the order given.
        QTest::newRow("two entries") << QList<GeoSite::Entry>{{cn, {}}, {QStringLiteral("GOOGLE"), {}}}
                                     << QByteArray::fromHex("0a040a02434e0a080a06474f4f474c45");
        // Lengths past 127 take two varint bytes.
        QTest::newRow("long value") << QList<GeoSite::Entry>{{cn, {{Domain::RootDomain, QString(200, QLatin1Char('a'))}}}}
                                    << QByteArray::fromHex("0ad4010a02434e12cd01080212c801") + QByteArray(200, 'a');
    }
    void encodes()
    {
        QFETCH(QList<GeoSite::Entry>, entries);
        QFETCH(QByteArray, bytes);
        // Compared as hex, so that a failure prints readable bytes.
        QCOMPARE(GeoSite::encode(entries).toHex(), bytes.toHex());
    }

    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rules");
        QTest::newRow("prefixes") << QStringLiteral("domain:a.cn\nfull:www.b.cn\nregexp:^c\\.cn$\nkeyword:baidu\n")
                                  << QStringList{QStringLiteral("domain:a.cn"), QStringLiteral("full:www.b.cn"),
                                                 QStringLiteral("regexp:^c\\.cn$"), QStringLiteral("keyword:baidu")};
        QTest::newRow("bare name") << QStringLiteral("qq.com") << QStringList{QStringLiteral("domain:qq.com")};
        QTest::newRow("comments, blanks, CRLF") << QStringLiteral("# shops\r\n\r\n  jd.com  # JD\r\n")
                                                << QStringList{QStringLiteral("domain:jd.com")};
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rules);
        QString error;
        const auto domains = GeoSite::parseList(text, &error);
        // Has to come before the dereference below, and shows the parser's reason if there is no
        // result.
        QVERIFY2(domains, qPrintable(error));
        QCOMPARE(describe(*domains), rules);
    }

    void rejectsWhatItCannotRead_data()
    {
        // The bad line always comes second, after a good one: the whole list is refused, and the
        // message has to count lines from one.
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown prefix") << QStringLiteral("a.cn\ninclude:other");
        QTest::newRow("empty value") << QStringLiteral("a.cn\ndomain:");
        QTest::newRow("two words") << QStringLiteral("a.cn\nb.cn c.cn");
    }
    void rejectsWhatItCannotRead()
    {
        QFETCH(QString, text);
        QString error;
        QVERIFY(!GeoSite::parseList(text, &error));
        QVERIFY2(error.startsWith(QStringLiteral("line 2:")), qPrintable(error));
    }

    // The list's file name is the entry's country code, in upper case ("geosite:cn" finds "CN").
    void toolWritesOneEntryPerList()
    {
        QTemporaryDir dir;
        const QString list = dir.filePath(QStringLiteral("cn.txt"));
        const QString out = dir.filePath(QStringLiteral("geosite.dat"));
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# test\nexample.cn\n");
        file.close();

        QProcess tool;
        // GEOSITE_TOOL has to be a string literal defined by the build. The output path goes
        // first, then the list.
        tool.start(QStringLiteral(GEOSITE_TOOL), {out, list});
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 0);
        QFile dat(out);
        QVERIFY(dat.open(QIODevice::ReadOnly));
        // The literal is hex text, not raw bytes, hence toHex() on the other side. The code in it
        // is CN although the file is named cn.txt.
        QCOMPARE(dat.readAll().toHex(), QByteArray("0a140a02434e120e0802120a6578616d706c652e636e"));
    }

    void toolRefusesABadList()
    {
        QTemporaryDir dir;
        const QString list = dir.filePath(QStringLiteral("cn.txt"));
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("include:other\n");
        file.close();

        QProcess tool;
        tool.start(QStringLiteral(GEOSITE_TOOL), {dir.filePath(QStringLiteral("geosite.dat")), list});
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY(tool.readAllStandardError().contains("line 1"));
        // A refused list must leave no output behind, not even a partial file that a later step
        // could pick up.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("geosite.dat"))));
    }
};

QTEST_GUILESS_MAIN(GeoSiteTest)
#include "tst_geosite.moc"
