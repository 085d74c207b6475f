/*
 * Pins down the decisions behind the desktop integration: which notifications go out, what the
 * tray shows, how the autostart entry is written and what follows a refused automatic connection.
 * Each test comes as a pair: the _data slot fills a table, and Qt Test runs the slot of the same
 * name once for each row. Time and window activity are handed in as lambdas, so a minute passes by
 * setting a variable and no test has to wait.
 */
#include "auto_connect.h"
#include "autostart.h"
#include "notification_center.h"
#include "tray_look.h"
#include "service/service_refusal.h"

#include <QtTest>

class TstDesktopShell : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each row. Qt drops the warning pattern when a test function ends, so it has to
    // be set again here.
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_qs)); }

    // Each step: the kind, the clock, whether the window is active, and whether one goes out.
    void notificationsPerKindAMinute_data()
    {
        QTest::addColumn<QList<QList<int>>>("steps");
        using Steps = QList<QList<int>>;
        const int ended = int(NotificationCenter::Kind::Ended);
        const int restored = int(NotificationCenter::Kind::Restored);
        // The bound is exact: at 59999 ms the second one is held back, at 60000 ms it goes out.
        QTest::newRow("a second within the minute") << Steps{{ended, 0, 0, 1}, {ended, 59999, 0, 0}, {ended, 60000, 0, 1}};
        // Each kind has its own minute: Restored passes at 10 although Ended went out at 0, and is
        // then held back at 20 by its own earlier one.
        QTest::newRow("kinds apart") << Steps{{ended, 0, 0, 1}, {restored, 10, 0, 1}, {restored, 20, 0, 0}};
        // While the window is active nothing goes out, and the minute does not start either, so
        // the step at 10 is admitted.
        QTest::newRow("the window said it") << Steps{{ended, 0, 1, 0}, {ended, 10, 0, 1}, {ended, 20, 1, 0}};
        // A held back notification must not restart the minute. If the one at 30000 did, 60001
        // would be just 30001 ms later and would be refused.
        QTest::newRow("the minute counts from the one sent") << Steps{{ended, 0, 0, 1}, {ended, 30000, 0, 0}, {ended, 60001, 0, 1}};
    }
    void notificationsPerKindAMinute()
    {
        QFETCH(QList<QList<int>>, steps);
        qint64 now = 0;
        bool active = false;
        // The lambdas capture by reference, so each step below changes what the center sees
        // without building a new one. One center has to serve the whole row because it remembers
        // what it sent.
        NotificationCenter center({[&active] { return active; }, {}, {}, [&now] { return now; }},
                                  QDBusConnection(QString()));
        for (const QList<int> &step : steps) {
            now = step[1];
            active = step[2];
            QCOMPARE(center.admit(NotificationCenter::Kind(step[0])), bool(step[3]));
        }
    }

    // The tray's look: "断线保护" holding the network closed shows at rest, over the failure;
    // a connect under way shows itself.
    void trayLook_data()
    {
        using S = Connection::State;
        using I = TrayLook::Icon;
        QTest::addColumn<S>("state");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<I>("icon");
        QTest::addColumn<QString>("text");
        QTest::newRow("off") << S::Off << false << false << I::Off << u"未连接"_qs;
        QTest::newRow("failed") << S::Off << true << false << I::Failed << u"连接失败 · 香港"_qs;
        // Being held closed replaces the failure text, and with it the line's name, but the icon
        // stays Failed.
        QTest::newRow("failed, held closed") << S::Off << true << true << I::Failed << u"网络已阻断（断线保护）"_qs;
        // Here the same blocked flag changes nothing: a connect under way keeps its own icon and
        // text.
        QTest::newRow("connecting, held closed") << S::Fetching << false << true << I::Connecting << u"正在连接 · 香港"_qs;
        QTest::newRow("reconnecting") << S::Waiting << false << false << I::Reconnecting << u"正在重新连接 · 香港"_qs;
    }
    void trayLook()
    {
        QFETCH(Connection::State, state);
        QFETCH(bool, failed);
        QFETCH(bool, blocked);
        QFETCH(TrayLook::Icon, icon);
        QFETCH(QString, text);
        QCOMPARE(TrayLook::of(state, failed, u"香港"_qs, blocked), (TrayLook::Look{icon, text}));
    }

    // The menu: "恢复网络" only while the network is held closed; the options with their states.
    void trayMenu_data()
    {
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<QStringList>("labels");
        const QStringList options{u""_qs, u"登录系统时启动"_qs, u"启动后自动连接"_qs, u"透明代理（全部应用）"_qs, u"断线保护"_qs, u""_qs, u"退出"_qs};
        QTest::newRow("open") << false << QStringList{u"显示主窗口"_qs, u"连接「香港」"_qs} + options;
        // The extra entry stands between the connect entry and the options, and the rest keeps its
        // order.
        QTest::newRow("held closed") << true << QStringList{u"显示主窗口"_qs, u"连接「香港」"_qs, u"恢复网络"_qs} + options;
    }
    void trayMenu()
    {
        QFETCH(bool, blocked);
        QFETCH(QStringList, labels);
        const auto menu = TrayLook::menu(Connection::State::Off, u"香港"_qs, {false, false, true, true, blocked});
        QStringList got;
        QSet<int> ids;
        for (const MenuEntry &entry : menu) {
            got << entry.label;
            ids << entry.id;
        }
        QCOMPARE(got, labels);
        // A set drops duplicates, so equal sizes mean that no two entries share an id, those with
        // an empty label included.
        QCOMPARE(ids.size(), menu.size());
        const auto checked = [&](const QString &label) {
            // The result of find_if is dereferenced unchecked. That holds because the label
            // comparison above has already ended the test if an entry were absent.
            return std::find_if(menu.begin(), menu.end(), [&](const MenuEntry &e) { return e.label == label; })->checked;
        };
        QVERIFY(checked(u"断线保护"_qs) && checked(u"透明代理（全部应用）"_qs) && !checked(u"启动后自动连接"_qs));
    }

    void execArgument_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << u"/usr/bin/vorlune"_qs << u"/usr/bin/vorlune"_qs;
        // A space is enough to put the whole path in quotes; the plain path above stays bare.
        QTest::newRow("space") << u"/home/a b/vorlune"_qs << u"\"/home/a b/vorlune\""_qs;
        // quoted for the command line, then each backslash escaped once more for the file
        QTest::newRow("shell characters") << u"/opt/$x\"`/v"_qs << u"\"/opt/\\\\$x\\\\\"\\\\`/v\""_qs;
        // One backslash becomes two inside the quotes, and escaping for the file doubles those to
        // four.
        QTest::newRow("backslash") << u"/opt/a\\b"_qs << u"\"/opt/a\\\\\\\\b\""_qs;
        // A percent sign starts a field code in Exec=, so it is doubled. It does not call for
        // quotes.
        QTest::newRow("field code") << u"/opt/100%d/v"_qs << u"/opt/100%%d/v"_qs;
        // written as the file's escapes: one line, one Exec=
        QTest::newRow("line break") << u"/opt/a\nExec=x/v"_qs << u"\"/opt/a\\nExec=x/v\""_qs;
        QTest::newRow("carriage return and tab") << u"/opt/a\r\tb/v"_qs << u"\"/opt/a\\r\\tb/v\""_qs;
    }
    void execArgument()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(Autostart::execArgument(program), exec);
        // Looking for the line up to its end also shows that nothing follows the --hidden
        // argument.
        QVERIFY(Autostart::entryText(program).contains(u"\nExec="_qs + exec + u" --hidden\n"_qs));
        // The "line break" row carries Exec= inside the path itself. Written raw, it would count
        // as a second line.
        QCOMPARE(Autostart::entryText(program).count(u"\nExec="_qs), 1); // one line of it
    }

    void notificationBodyIsPlainText_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain") << u"连接失败"_qs << u"连接失败"_qs;
        // Angle brackets are escaped so the tag shows as text; quotation marks are left as they
        // are.
        QTest::newRow("a link") << u"<a href=\"http://x\">点此</a>"_qs << u"&lt;a href=\"http://x\"&gt;点此&lt;/a&gt;"_qs;
        // An ampersand is escaped even where it already begins an entity, so the reader sees the
        // text exactly as it was given.
        QTest::newRow("an entity") << u"A&amp;B"_qs << u"A&amp;amp;B"_qs;
    }
    void notificationBodyIsPlainText()
    {
        QFETCH(QString, plain);
        QFETCH(QString, body);
        QCOMPARE(NotificationCenter::bodyText(plain), body);
    }

    void connectAtStartRetries_data()
    {
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<int>("tries");
        QTest::addColumn<int>("what");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("unreachable, first try") << -1 << 1 << int(AutoConnect::Step::Retry) << AutoConnect::kPausesMs.first();
        // With as many tries as there are pauses, the last pause is still used: try n waits for
        // pause n, counted from one. One try more gives up with a pause of 0.
        QTest::newRow("unreachable, last pause") << -1 << int(AutoConnect::kPausesMs.size()) << int(AutoConnect::Step::Retry)
                                                 << AutoConnect::kPausesMs.last();
        QTest::newRow("unreachable, no pause left") << -1 << int(AutoConnect::kPausesMs.size()) + 1
                                                    << int(AutoConnect::Step::GiveUp) << 0;
        QTest::newRow("session expired") << 401 << 1 << int(AutoConnect::Step::Stop) << 0;
        // An ended session stops at any of the tries shown, here the third, without using the
        // pauses.
        QTest::newRow("session ended elsewhere") << 440 << 3 << int(AutoConnect::Step::Stop) << 0;
        // A service that answered with an error is given up on at the first try, while an
        // unreachable one is tried again.
        QTest::newRow("the service says no") << 500 << 1 << int(AutoConnect::Step::GiveUp) << 0;
    }
    void connectAtStartRetries()
    {
        QFETCH(int, statusCode);
        QFETCH(int, tries);
        QFETCH(int, what);
        QFETCH(int, pauseMs);
        BaseResponse answer;
        answer.statusCode = statusCode;
        // The status code goes through fromEnvelope() first, so a change in how refusals are
        // classified shows up here too.
        QCOMPARE(AutoConnect::afterRefusal(ServiceRefusal::fromEnvelope(answer), tries), (AutoConnect::Step{AutoConnect::Step::What(what), pauseMs}));
    }
};

QTEST_GUILESS_MAIN(TstDesktopShell)
#include "tst_desktop_shell.moc"
