/*
 * Checks how line data from the service becomes records, list cards and panel cards, and how
 * choosing a line travels through storage, the event bus and the overlay. Tests queue answers on a
 * fake service, drive a page or panel state, then wait on signals or polled values, since answers
 * and bus events arrive through the event loop. Settings, overlay, HTTP client and bus are shared
 * by the whole process, so init() resets the first two before a test runs. Queued answers are used
 * up in order, so a test must queue them in the order its requests will go out.
 */
#include "lines/LineSelectEvent.h"
#include "entity/server_entity.h"
#include "lines/recent_connection_state.h"
#include "lines/server_list_page_state.h"
#include "test_env.h"
#include "shared/QivCommon.h"
#include "shared/global_config.h"
#include "service/http/http_utils.h"
#include "shared/overlay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Turns one JSON text into a value. QJsonDocument accepts just an array or object at the top
// level, so the text is wrapped in brackets and the first element taken. A row can therefore pass
// a non-object such as [17] and get it back as an array value.
QJsonValue parse(const QByteArray &json)
{
    return QJsonDocument::fromJson("[" + json + "]").array().at(0);
}

// Builds one line as the service would send it. The address is derived from the name, so "hk"
// gives "hk01.example.test", which later checks on the stored address rely on.
QJsonObject line(qint64 id, const QString &name, const QString &region, qint64 count = 5)
{
    return QJsonObject{{u"id"_qs, id},
                       {u"lineName"_qs, name},
                       {u"lineRegion"_qs, region},
                       {u"userCount"_qs, count},
                       {u"ssrAddress"_qs, QString(name + u"01.example.test"_qs)},
                       {u"status"_qs, 1},
                       {u"tags"_qs, u"流媒体"_qs}};
}

// Hk 11, jp 12, us 13 unless given.
QJsonArray threeLines()
{
    return {line(11, u"hk"_qs, u"香港 01"_qs), line(12, u"jp"_qs, u"日本 01"_qs), line(13, u"us"_qs, u"美国 01"_qs)};
}

// Reduces a list to its ids as text, so that one comparison covers both the content and the order.
QStringList ids(const QList<ServerEntity> &lines)
{
    QStringList out;
    for (const ServerEntity &e : lines)
        out << QString::number(e.id);
    return out;
}

// Reads a stored setting, with a marker text for a key that was never written, so a missing key
// can be told apart from one holding an empty string.
QString stored(const char *key)
{
    return QivCommon::getStorage(QString::fromLatin1(key)).value_or(u"<absent>"_qs);
}

// Runs the events the bus has queued so far: a marker fired now is delivered after all of them.
void drainBus()
{
    // A type local to this function, so no listener elsewhere can be registered for it.
    struct Marker : Event {};
    QObject context;
    bool seen = false;
    GlobalConfig::eventBus().on<Marker>(&context, [&](const Marker &) { seen = true; });
    GlobalConfig::eventBus().fire<Marker>();
    // Spins the event loop until the marker arrives. On a timeout the macro records a failure and
    // leaves this helper only; the calling test goes on.
    QTRY_VERIFY_WITH_TIMEOUT(seen, 5000);
}
}

// The fake service is replaced for each run of a test, so queued answers and the recorded requests
// start afresh and request counts can be compared with exact numbers.
class TstLines : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakeService> fake;

    // Queues the answer for one request. A test that loads twice calls this twice, and the first
    // call gets the first answer.
    void serve(const QJsonValue &data, int statusCode = 200)
    {
        fake->expect("GET", u"/ssr-line/lines"_qs, FakeService::envelope(statusCode, u""_qs, data));
    }
    // Queues a reply that stays outstanding, for tests where a call must still be running when
    // something else happens.
    void hang()
    {
        FakeService::Reply r;
        r.hang = true;
        fake->expect("GET", u"/ssr-line/lines"_qs, r);
    }
    // Waits until the HTTP client has ended every call.
    void endHungCalls()
    {
        // Cancelling is not taken as the end of a call: the loop runs until the count of running
        // calls is 0, so checks made after this see what the ended calls left behind.
        HttpUtils::instance().cancelAll();
        QTRY_COMPARE_WITH_TIMEOUT(HttpUtils::instance().running(), 0, 5000);
    }

private slots:
    void init()
    {
        // Makes any warning fail the test. Qt Test drops this setting after each test function, so
        // it has to be set again here.
        QTest::failOnWarning(QRegularExpression(u".*"_qs));
        fake = FakeService::serveClient();
        // Tests store a chosen line. Left in place, it would give the next test a selection it did
        // not make.
        QSettings(u"Vorlune"_qs, u"VorluneVPN"_qs).clear();
        // The overlay is a single shared object, so a message left by one test would otherwise be
        // seen by the next one's checks.
        Overlay::instance().dismiss();
    }
    void cleanup()
    {
        // Runs after each data row too, so a mismatch seen by the fake is reported against the row
        // that caused it.
        QVERIFY2(fake->problems().isEmpty(), qPrintable(fake->problems()));
    }

    // --- the line record ---------------------------------------------------------------------

    void fromLine_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("problem"); // empty: the record is built
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QStringList>("tags");
        // The members that stay the same, without id and tags; obj puts the varying members in
        // front, so a row can leave out or distort either one.
        const QByteArray rest = R"("lineName":"hk","lineRegion":"香港 01","userCount":7,"ssrAddress":"hk01.example.test")";
        auto obj = [&](const QByteArray &members) -> QByteArray { return "{" + members + "," + rest + "}"; };
        // The status of -1 and the unknown "extra" member must not keep the record from being
        // built.
        QTest::newRow("complete") << obj(R"("id":17,"tags":"流媒体,低延迟","status":-1,"extra":[1])") << "" << qint64(17) << QStringList{u"流媒体"_qs, u"低延迟"_qs};
        QTest::newRow("id 0") << obj(R"("id":0,"tags":"a")") << "" << qint64(0) << QStringList{u"a"_qs};
        QTest::newRow("negative id") << obj(R"("id":-42,"tags":"a")") << "" << qint64(-42) << QStringList{u"a"_qs};
        // This is 2^53 + 1, which a double cannot hold; passing through one would give
        // 9007199254740992 and fail the comparison.
        QTest::newRow("id beyond 2^53") << obj(R"("id":9007199254740993,"tags":"a")") << "" << qint64(9007199254740993) << QStringList{u"a"_qs};
        QTest::newRow("empty tag pieces kept") << obj(R"("id":1,"tags":",a,,b")") << "" << qint64(1) << QStringList{u""_qs, u"a"_qs, u""_qs, u"b"_qs};
        // Splitting an empty text yields one empty tag, not an empty list. A missing tags member,
        // in the next row, is an error instead.
        QTest::newRow("empty tags") << obj(R"("id":1,"tags":"")") << "" << qint64(1) << QStringList{u""_qs};
        // In rows that expect a problem the id and tags columns are fillers, because the test
        // returns before comparing them.
        QTest::newRow("no tags") << obj(R"("id":1)") << "缺少 tags" << qint64(0) << QStringList{};
        QTest::newRow("id as text") << obj(R"("id":"17","tags":"")") << "id 不是整数" << qint64(0) << QStringList{};
        QTest::newRow("fractional id") << obj(R"("id":1.5,"tags":"")") << "id 不是整数" << qint64(0) << QStringList{};
        // A null counts as missing, not as a value of the wrong type, so the message differs from
        // that of the two rows above.
        QTest::newRow("null id") << obj(R"("id":null,"tags":"")") << "缺少 id" << qint64(0) << QStringList{};
        QTest::newRow("no lineName") << QByteArray(R"({"id":1,"lineRegion":"r","userCount":1,"ssrAddress":"a","tags":""})") << "缺少 lineName" << qint64(0) << QStringList{};
        QTest::newRow("region a number") << QByteArray(R"({"id":1,"lineName":"hk","lineRegion":5,"userCount":1,"ssrAddress":"a","tags":""})") << "lineRegion 不是文本" << qint64(0) << QStringList{};
        QTest::newRow("count a text") << QByteArray(R"({"id":1,"lineName":"hk","lineRegion":"r","userCount":"1","ssrAddress":"a","tags":""})") << "userCount 不是整数" << qint64(0) << QStringList{};
        QTest::newRow("no address") << QByteArray(R"({"id":1,"lineName":"hk","lineRegion":"r","userCount":1,"tags":""})") << "缺少 ssrAddress" << qint64(0) << QStringList{};
        QTest::newRow("not an object") << QByteArray("[17]") << "不是 JSON 对象" << qint64(0) << QStringList{};
    }
    void fromLine()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, problem);
        QFETCH(qint64, id);
        QFETCH(QStringList, tags);
        QString why;
        // The reason must stay empty on success, and a record must be present exactly when no
        // reason is given.
        const auto e = ServerEntity::fromLine(parse(json), &why);
        QCOMPARE(why, problem);
        QCOMPARE(e.has_value(), problem.isEmpty());
        if (!e)
            return;
        QCOMPARE(e->id, id);
        // The group list is filled from the line's own id as text: id 17 gives ["17"].
        QCOMPARE(e->group_id, QStringList{QString::number(id)});
        QCOMPARE(e->tags, tags);
        QCOMPARE(e->name, u"hk"_qs);
        // The record has no field named after the region or the user count: the region text lands
        // in cipher and the count in show.
        QCOMPARE(e->cipher, u"香港 01"_qs);
        QCOMPARE(e->host, u"hk01.example.test"_qs);
        QCOMPARE(e->show, qint64(7));
    }

    // Pins the exact order of the fields. QJsonObject sorts its keys, so writing the record
    // through one would break the expected text.
    void toMapAndJsonKeepTheFieldOrder()
    {
        // A negative id, an empty region and a count of 0 show that such values are written out
        // and not left out.
        const auto e = ServerEntity::fromLine(line(-3, u"hk"_qs, u""_qs, 0));
        QVERIFY(e);
        QStringList keys;
        for (const auto &member : e->toMap())
            keys << member.first;
        QCOMPARE(keys, (QStringList{u"id"_qs, u"group_id"_qs, u"parent_id"_qs, u"tags"_qs, u"name"_qs,
                                    u"rate"_qs, u"host"_qs, u"port"_qs, u"server_port"_qs, u"cipher"_qs,
                                    u"show"_qs, u"sort"_qs, u"created_at"_qs, u"updated_at"_qs,
                                    u"type"_qs, u"last_check_at"_qs}));
        QCOMPARE(e->toJson(),
                 uR"({"id":-3,"group_id":["-3"],"parent_id":0,"tags":["流媒体"],"name":"hk","rate":"",)"
                 uR"("host":"hk01.example.test","port":0,"server_port":0,"cipher":"","show":0,"sort":0,)"
                 uR"("created_at":0,"updated_at":0,"type":"","last_check_at":""})"_qs);
        // the lists are copies
        auto map = e->toMap();
        // Index 1 is group_id. Changing it in the returned map must leave the record's own list as
        // it was.
        map[1].second = QStringList{u"changed"_qs};
        QCOMPARE(e->group_id, QStringList{u"-3"_qs});
    }

    void flagKey_data()
    {
        // An empty key means there is no flag. The name ends up in a file path, so one with dots
        // and slashes must give no key, while "HK" is lowered to "hk".
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("code") << "hk" << "assets/flags/hk.png";
        QTest::newRow("upper case") << "HK" << "assets/flags/hk.png";
        QTest::newRow("path") << "../../etc/x" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("chinese") << "香港" << "";
    }
    void flagKey()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QCOMPARE(Lines::flagKey(name), key);
    }

    // --- the line list page --------------------------------------------------------------------

    void listShowsEveryValidLineInOrder()
    {
        QJsonArray data = threeLines();
        QJsonObject broken = line(20, u"xx"_qs, u"坏"_qs);
        broken.remove(u"lineName"_qs);
        data.insert(1, broken);
        data[3] = line(13, u"us"_qs, u"美国 01"_qs, 0);
        serve(data);
        LogCapture log;
        ServerListPageState state;
        QSignalSpy changed(&state, &ServerListPageState::linesChanged);
        state.initState();
        // Read before the event loop runs again, so the busy message must be set by initState()
        // itself and not by the answer.
        QCOMPARE(Overlay::instance().kind(), Overlay::Busy);
        QCOMPARE(Overlay::instance().text(), u"线路信息查询中..."_qs);
        QVERIFY(changed.wait(5000));
        QCOMPARE(ids(state.lines()), (QStringList{u"11"_qs, u"12"_qs, u"13"_qs}));
        // The position in the message counts from 1 over the received array, so index 1 is
        // reported as entry 2.
        QVERIFY(log.contains(u"跳过无效线路（第 2 条）：缺少 lineName"_qs));
        QCOMPARE(Overlay::instance().kind(), Overlay::None);
        const QVariantMap last = state.cards().at(2).toMap();
        // A count of 0 is shown like any other number and not hidden.
        QCOMPARE(last.value(u"countText"_qs).toString(), u"【0人】"_qs);
        QCOMPARE(last.value(u"regionText"_qs).toString(), u" - 美国 01"_qs);
        QCOMPARE(last.value(u"flag"_qs).toString(), u"assets/flags/us.png"_qs);
        QCOMPARE(fake->requests.at(0).target, QByteArray("/ssr/ssr-line/lines"));
    }

    // An empty, failed or wrongly shaped answer must clear the list, and do so without a message.
    void listWithoutLinesShowsNothingElse_data()
    {
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QJsonValue>("data");
        QTest::newRow("empty array") << 200 << QJsonValue(QJsonArray());
        QTest::newRow("failure") << 500 << QJsonValue(QJsonArray());
        QTest::newRow("object instead of array") << 200 << QJsonValue(QJsonObject{{u"id"_qs, 1}});
    }
    void listWithoutLinesShowsNothingElse()
    {
        QFETCH(int, statusCode);
        QFETCH(QJsonValue, data);
        // Three lines are loaded first, so an empty list at the end proves that the second answer
        // removed them. On a page that had never loaded, the check would pass with nothing done.
        serve(threeLines());
        serve(data, statusCode);
        ServerListPageState state;
        QSignalSpy changed(&state, &ServerListPageState::linesChanged);
        state.initState();
        QVERIFY(changed.wait(5000));
        state._getLines();
        QVERIFY(changed.wait(5000));
        QVERIFY(state.lines().isEmpty());
        QCOMPARE(Overlay::instance().kind(), Overlay::None); // no message
    }

    void refreshTwiceEndsWithTheLatestAnswer_data()
    {
        // Covers both orders: a second refresh while the first call is still open, and one after
        // its lines have arrived.
        QTest::addColumn<bool>("firstOutstanding");
        QTest::newRow("first answer still outstanding") << true;
        QTest::newRow("first answer already in") << false;
    }
    void refreshTwiceEndsWithTheLatestAnswer()
    {
        QFETCH(bool, firstOutstanding);
        if (firstOutstanding)
            hang();
        else
            serve(threeLines());
        serve(QJsonArray{line(14, u"sg"_qs, u"新加坡"_qs), line(15, u"tw"_qs, u"台湾"_qs)});
        ServerListPageState state;
        state._getLines();
        // The second call must not start before the first has reached the fake, or the hanging
        // reply could go to the wrong request.
        QTRY_COMPARE_WITH_TIMEOUT(fake->requests.size(), 1, 5000); // keeps the answers in order
        if (!firstOutstanding)
            QTRY_COMPARE_WITH_TIMEOUT(state.lines().size(), 3, 5000);
        state._getLines();
        // Waits for the ids rather than for a signal, since the number of change signals differs
        // between the two cases.
        QTRY_COMPARE_WITH_TIMEOUT(ids(state.lines()), (QStringList{u"14"_qs, u"15"_qs}), 5000);
        if (firstOutstanding)
            endHungCalls(); // the cancelled first call must not empty the list
        QCOMPARE(ids(state.lines()), (QStringList{u"14"_qs, u"15"_qs}));
    }

    void chooseStoresAnnouncesAndCloses_data()
    {
        QTest::addColumn<QJsonObject>("line");
        QTest::addColumn<QString>("idText");
        QTest::addColumn<QString>("region");
        QTest::newRow("plain") << line(17, u"kr"_qs, u"韩国 01"_qs) << "17" << "kr-韩国 01";
        QTest::newRow("id 0") << line(0, u"hk"_qs, u"香港"_qs) << "0" << "hk-香港";
        QTest::newRow("negative id") << line(-8, u"hk"_qs, u"香港"_qs) << "-8" << "hk-香港";
        // The stored region is name, hyphen and region, so an empty region still leaves the
        // hyphen: "de-".
        QTest::newRow("empty region") << line(5, u"de"_qs, u""_qs) << "5" << "de-";
    }
    void chooseStoresAnnouncesAndCloses()
    {
        QFETCH(QJsonObject, line);
        QFETCH(QString, idText);
        QFETCH(QString, region);
        // The fetched variable named line hides the helper function, hence the leading colons.
        serve(QJsonArray{::line(1, u"gb"_qs, u"英国"_qs), line});
        // Starts from another stored id, so the checks below can tell a fresh write from a value
        // that was already there.
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"1"_qs);
        ServerListPageState state;
        QSignalSpy changed(&state, &ServerListPageState::linesChanged);
        state.initState();
        QVERIFY(changed.wait(5000));

        QObject listener;
        QStringList seen; // "defLineId" as each listener call finds it
        // The listener reads storage at the moment of delivery. That shows the new id is already
        // stored when others are told, which they depend on because the event is used without any
        // data of its own.
        GlobalConfig::eventBus().on<LineSelectEvent>(&listener, [&](const LineSelectEvent &) {
            seen << QivCommon::getStorage().value_or(u"<absent>"_qs);
        });
        UiRecorder ui;
        // The argument is a position in the list, not an id: 1 picks the fetched line behind the
        // "gb" one.
        state.choose(1);
        QCOMPARE(stored(kDefLineKey), line.value(u"ssrAddress"_qs).toString());
        QCOMPARE(stored(kDefLineIdKey), idText);
        QCOMPARE(stored(kDefRegionKey), region);
        QCOMPARE(ui.navigations, (QList<QPair<Navigator::Op, QString>>{{Navigator::Pop, QString()}}));
        QCOMPARE(Overlay::instance().kind(), Overlay::Success);
        QCOMPARE(Overlay::instance().text(), u"已为您切换至【"_qs + line.value(u"lineName"_qs).toString() + u"】加速节点"_qs);
        QVERIFY(seen.isEmpty()); // the bus delivers later
        drainBus();
        // Comparing the whole list also proves that the event came exactly once.
        QCOMPARE(seen, QStringList{idText});
    }

    void answerAfterCloseIsDropped()
    {
        hang();
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"11"_qs);
        UiRecorder ui;
        // Held by pointer so that the page can be destroyed in the middle of the test, while its
        // call is still open.
        auto state = std::make_unique<ServerListPageState>();
        state->initState();
        // Makes sure the request is really under way before the page is closed.
        QTRY_COMPARE_WITH_TIMEOUT(fake->requests.size(), 1, 5000);
        QCOMPARE(Overlay::instance().kind(), Overlay::Busy);
        state.reset(); // the back arrow closes the page: its busy indicator goes with it
        QCOMPARE(Overlay::instance().kind(), Overlay::None);
        // The call ends after its page is gone. Nothing may then touch the page, change the stored
        // line or navigate.
        endHungCalls();
        QCOMPARE(stored(kDefLineIdKey), u"11"_qs);
        QVERIFY(ui.navigations.isEmpty());
    }

    // --- the recent-lines panel ----------------------------------------------------------------

    void panelEntry_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("abnormal");
        // There is no ssrAddress and no tags here, and the rows still expect a card: the panel
        // needs fewer members than the line record does.
        const QByteArray rest = R"("lineName":"hk","lineRegion":"香港","userCount":3)";
        auto obj = [&](const QByteArray &members) -> QByteArray { return "{" + members + "," + rest + "}"; };
        QTest::newRow("status -1") << obj(R"("id":11,"status":-1)") << "" << "11" << true;
        QTest::newRow("status 0") << obj(R"("id":11,"status":0)") << "" << "11" << false;
        QTest::newRow("status 1") << obj(R"("id":11,"status":1)") << "" << "11" << false;
        QTest::newRow("no status") << obj(R"("id":11)") << "" << "11" << false;
        // Only the number -1 marks a line as abnormal; the same value as text does not.
        QTest::newRow("status text -1") << obj(R"("id":11,"status":"-1")") << "" << "11" << false;
        // The panel accepts an id sent as text, whereas the line record refuses one.
        QTest::newRow("id as text kept") << obj(R"("id":"11")") << "" << "11" << false;
        QTest::newRow("no id") << obj(R"("status":1)") << "缺少 id" << "" << false;
        QTest::newRow("no lineName") << QByteArray(R"({"id":1,"lineRegion":"r","userCount":1})") << "缺少 lineName" << "" << false;
        QTest::newRow("region null") << QByteArray(R"({"id":1,"lineName":"hk","lineRegion":null,"userCount":1})") << "缺少 lineRegion" << "" << false;
        QTest::newRow("count a text") << QByteArray(R"({"id":1,"lineName":"hk","lineRegion":"r","userCount":"9"})") << "userCount 不是整数" << "" << false;
    }
    void panelEntry()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, problem);
        QFETCH(QString, id);
        QFETCH(bool, abnormal);
        serve(QJsonArray{parse(json)});
        LogCapture log;
        RecentConnectionState state;
        QSignalSpy changed(&state, &RecentConnectionState::changed);
        state.getServerList();
        QVERIFY(changed.wait(5000));
        // The raw answer is expected in the log for bad entries as well, so this comes before the
        // two cases part.
        QVERIFY(log.indexOf(u"res>>>>[{"_qs) >= 0);
        if (!problem.isEmpty()) {
            QVERIFY(state.cards().isEmpty());
            QVERIFY2(log.contains(u"跳过无效线路（第 1 条）："_qs + problem), qPrintable(log.lines.join(u'\n')));
            return;
        }
        // Falls back to an empty map when there is no card, so the comparisons below fail with a
        // message rather than hitting an out-of-range access.
        const QVariantMap card = state.cards().value(0).toMap();
        QCOMPARE(card.value(u"id"_qs).toString(), id);
        QCOMPARE(card.value(u"abnormal"_qs).toBool(), abnormal);
        QCOMPARE(card.value(u"title"_qs).toString(), u"hk-香港"_qs);
        QCOMPARE(card.value(u"countText"_qs).toString(), u" [ 3人正在连接 ]"_qs);
    }

    void clickWhileConnectedIsRefused()
    {
        serve(threeLines());
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"11"_qs);
        RecentConnectionState state;
        state.initState();
        QTRY_COMPARE_WITH_TIMEOUT(state.cards().size(), 3, 5000);
        // Set after loading, so that being connected is the one thing that stands in the way of
        // the choice.
        state.setIsConnected(true);
        Overlay::instance().showSuccess(u"earlier"_qs);
        state.choose(1);
        QCOMPARE(Overlay::instance().kind(), Overlay::Info);
        QCOMPARE(Overlay::instance().text(), u"请先断开VPN以后再切换节点！"_qs);
        QCOMPARE(state.selectedId(), std::optional<QString>(u"11"_qs));
        QCOMPARE(stored(kDefLineIdKey), u"11"_qs);
        // No address was stored beforehand, so its absence shows that a refused click does not
        // write part of a choice.
        QCOMPARE(stored(kDefLineKey), u"<absent>"_qs);
    }

    // Unlike the list page, the panel makes its choice without announcing it, though it stores the
    // same three values.
    void clickMarksAndStoresWithoutEvent()
    {
        serve(threeLines());
        RecentConnectionState state;
        state.initState();
        QTRY_COMPARE_WITH_TIMEOUT(state.cards().size(), 3, 5000);
        QObject listener;
        bool announced = false;
        GlobalConfig::eventBus().on<LineSelectEvent>(&listener, [&](const LineSelectEvent &) { announced = true; });
        // A busy message is already showing, so the success message must replace it.
        Overlay::instance().showBusy(u"earlier"_qs);
        state.choose(1);
        QCOMPARE(state.selectedId(), std::optional<QString>(u"12"_qs));
        QVERIFY(state.cards().at(1).toMap().value(u"marked"_qs).toBool());
        QCOMPARE(stored(kDefLineKey), u"jp01.example.test"_qs);
        QCOMPARE(stored(kDefLineIdKey), u"12"_qs);
        QCOMPARE(stored(kDefRegionKey), u"jp-日本 01"_qs);
        QCOMPARE(Overlay::instance().kind(), Overlay::Success);
        QCOMPARE(Overlay::instance().text(), u"已为您切换至【jp】线路"_qs);
        // Events are delivered later, so checking the flag straight after the click would prove
        // nothing. The queue has to be emptied first.
        drainBus();
        QVERIFY(!announced);
    }

    void markFollowsTheStoredLine()
    {
        serve(threeLines());
        RecentConnectionState state;
        state.initState();
        QTRY_COMPARE_WITH_TIMEOUT(state.cards().size(), 3, 5000);
        QVERIFY(!state.selectedIdValue().isValid()); // nothing chosen yet

        // An id that no loaded line has is still taken as the selection; there is just no card to
        // mark, and the marked index is -1.
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"99"_qs);
        GlobalConfig::eventBus().fire<LineSelectEvent>();
        QTRY_COMPARE_WITH_TIMEOUT(state.selectedId(), std::optional<QString>(u"99"_qs), 5000);
        for (const QVariant &c : state.cards())
            QVERIFY(!c.toMap().value(u"marked"_qs).toBool()); // matches no line
        QCOMPARE(state.markedIndex(), -1);

        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"13"_qs);
        GlobalConfig::eventBus().fire<LineSelectEvent>();
        QTRY_VERIFY_WITH_TIMEOUT(state.cards().at(2).toMap().value(u"marked"_qs).toBool(), 5000);
        QCOMPARE(state.markedIndex(), 2);
        // Still the one request from the start: the mark was moved on the cards already loaded.
        QCOMPARE(fake->requests.size(), 1); // marked without reloading

        // a refresh, also while connected, keeps the mark on the same id in the new list
        serve(QJsonArray{line(13, u"us"_qs, u"美国 01"_qs, 40), line(11, u"hk"_qs, u"香港 01"_qs)});
        state.setIsConnected(true);
        state.getServerList();
        QTRY_COMPARE_WITH_TIMEOUT(state.cards().size(), 2, 5000);
        QVERIFY(state.cards().at(0).toMap().value(u"marked"_qs).toBool());
        QVERIFY(!state.cards().at(1).toMap().value(u"marked"_qs).toBool());

        // a failed refresh empties the strip, silently
        serve(QJsonArray(), 500);
        state.getServerList();
        QTRY_VERIFY_WITH_TIMEOUT(state.cards().isEmpty(), 5000);
        QCOMPARE(Overlay::instance().kind(), Overlay::None);
    }

    // Runs both screens together. The test writes no setting and fires no event itself, so the
    // panel can learn of the choice only from what the page does.
    void choiceOnTheListMarksThePanel()
    {
        // One answer for the panel and one for the page.
        serve(threeLines());
        serve(threeLines());
        RecentConnectionState panel;
        panel.initState();
        QTRY_COMPARE_WITH_TIMEOUT(panel.cards().size(), 3, 5000);
        ServerListPageState page;
        page.initState();
        QTRY_COMPARE_WITH_TIMEOUT(page.lines().size(), 3, 5000);
        // Index 2 of the three lines is the one with id 13.
        page.choose(2);
        QTRY_COMPARE_WITH_TIMEOUT(panel.selectedId(), std::optional<QString>(u"13"_qs), 5000);
        QVERIFY(panel.cards().at(2).toMap().value(u"marked"_qs).toBool());
        QCOMPARE(fake->requests.size(), 2); // the panel did not reload
    }
};

int main(int argc, char **argv)
{
    // Has to come before the tests run, because init() clears the settings store each time.
    isolateUserSettings();
    // Supplies the event loop that the waiting macros and the signal spies run on.
    QCoreApplication app(argc, argv);
    TstLines t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_lines.moc"
