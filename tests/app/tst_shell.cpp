/*
 * Checks how the window is scaled to the work area and what happens when the user closes it. A
 * started screen turns prevent-close on and listens to the shared WindowManager; requestClose()
 * then makes it open a dialog, and the answer given through Dialogs decides whether
 * destroyRequested is emitted. The manager outlives each test, so tests that depend on
 * prevent-close being off clear it first.
 */
#include "home/my_home_page_state.h"
#include "login/login_page_state.h"
#include "test_env.h"
#include "shared/window_fit.h"

#include <QJsonObject>

#include <QSignalSpy>
#include <QtTest>

// Window-close handling of the screens that take part in it.
class TstShell : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakeService> fake;

    // A started screen; the home screen's version check is answered by the fake service.
    std::unique_ptr<ScreenState> start(const QString &screen)
    {
        std::unique_ptr<ScreenState> state;
        if (screen == u"home") {
            // The expected request is registered before initState(), which may send it straight
            // away.
            fake->expect("GET", u"/app/version"_qs,
                         FakeService::envelope(200, {}, QJsonObject{{u"version"_qs, u"1.0.3"_qs}}));
            state = std::make_unique<MyHomePageState>();
        } else {
            state = std::make_unique<LoginPageState>();
        }
        state->initState();
        return state;
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_qs));
        fake = FakeService::serveClient();
    }
    void cleanup()
    {
        // Answers arrive through the event loop, so this waits for them before looking for
        // problems.
        QTRY_VERIFY(fake->allAnswered());
        QVERIFY2(fake->problems().isEmpty(), qPrintable(fake->problems()));
    }

    // The window's content is drawn smaller only where the work area is lower or narrower.
    void windowFit_data()
    {
        QTest::addColumn<QSize>("workArea");
        QTest::addColumn<double>("scale");
        QTest::newRow("1280 x 1024: fits") << QSize(1280, 1024) << 1.0;
        QTest::newRow("exactly the window") << QSize(480, 860) << 1.0;
        // Height decides: 768 / 860 is 0.89302, kept to three decimals as 0.893.
        QTest::newRow("1366 x 768") << QSize(1366, 768) << 0.893;
        QTest::newRow("1920 x 1080 at 150 %, a 32 px panel") << QSize(1280, 688) << 0.8;
        // Width decides here: 400 / 480 gives 0.833, smaller than the ratio of the heights.
        QTest::newRow("narrow") << QSize(400, 1000) << 0.833;
        // A default QSize is -1 x -1. It must give full size, not a negative scale.
        QTest::newRow("no work area known") << QSize() << 1.0;
    }
    void windowFit()
    {
        QFETCH(QSize, workArea);
        QFETCH(double, scale);
        const QSize window(480, 860);
        QCOMPARE(WindowFit::scale(window, workArea), scale);
        // For 1366 x 768, 860 * 0.893 is 767.98 and rounds to 768, which just fits.
        if (scale < 1.0) // the rounded pixel size stays inside
            QVERIFY(qRound(window.height() * scale) <= workArea.height() && qRound(window.width() * scale) <= workArea.width());
    }

    void closeAsksFirst_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("destroyed");
        for (const char *screen : {"home", "login"}) {
            QTest::addRow("%s 确定", screen) << screen << 1 << true;
            QTest::addRow("%s 取消", screen) << screen << 0 << false;
            // -1 stands for a dialog dismissed without a button, and counts as a refusal to quit.
            QTest::addRow("%s outside", screen) << screen << -1 << false;
        }
    }
    void closeAsksFirst()
    {
        QFETCH(QString, screen);
        QFETCH(int, choice);
        QFETCH(bool, destroyed);
        WindowManager &wm = WindowManager::instance();
        // Cleared first, so that finding it on after start() shows the screen itself turned it on.
        wm.setPreventClose(false);
        UiRecorder ui;
        QSignalSpy destroy(&wm, &WindowManager::destroyRequested);
        auto state = start(screen);
        QVERIFY(wm.isPreventClose());
        QVERIFY(!wm.requestClose()); // the window stays until the user answers
        QCOMPARE(ui.dialogs.size(), 1);
        QCOMPARE(ui.dialogs[0].message, u"确认退出吗？"_qs);
        Dialogs::instance().respond(ui.dialogs[0].id, choice);
        // Delivers the queued action now, so the signal count on the next line is final for "no"
        // answers as well.
        QCoreApplication::sendPostedEvents(); // the answer's action runs once the dialog is gone
        QCOMPARE(destroy.size(), destroyed ? 1 : 0);
        QTRY_VERIFY(fake->allAnswered()); // before the screen and its version check go
    }

    void disposedScreenNoLongerListens()
    {
        WindowManager &wm = WindowManager::instance();
        UiRecorder ui;
        auto login = start(u"login"_qs);
        // The object itself lives on until the test ends, so a single dialog below shows that
        // dispose() took it off the listeners, not its destruction.
        login->dispose();
        auto home = start(u"home"_qs);
        QVERIFY(!wm.requestClose());
        QCOMPARE(ui.dialogs.size(), 1); // only the living screen asks
        Dialogs::instance().respond(ui.dialogs[0].id, -1);
        QTRY_VERIFY(fake->allAnswered());
    }

    void withoutPreventCloseTheWindowJustCloses()
    {
        WindowManager &wm = WindowManager::instance();
        // Screens of earlier tests may have left this on in the shared manager.
        wm.setPreventClose(false);
        UiRecorder ui;
        QVERIFY(wm.requestClose());
        QVERIFY(ui.dialogs.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Comes before the application object, so that nothing has used the user's own settings by
    // then.
    isolateUserSettings();
    QCoreApplication app(argc, argv);
    TstShell t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_shell.moc"
