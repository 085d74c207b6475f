/*
 * Sends close requests to the window manager while the home or login screen is up and checks what
 * decides whether the window goes. A screen's initState() turns close prevention on,
 * requestClose() then returns false and one dialog appears, and the answer given to
 * Dialogs::respond() settles whether destroyRequested is emitted. The window manager and the
 * dialogs are process-wide singletons, so state can carry over from one test to the next.
 */
#include "home/my_home_page_state.h"
#include "login/login_page_state.h"
#include "test_env.h"

#include <QSignalSpy>
#include <QtTest>

// Window-close handling of the screens that take part in it.
class TstShell : public QObject
{
    Q_OBJECT

    static std::unique_ptr<ScreenState> make(const QString &screen)
    {
        if (screen == u"home")
            return std::make_unique<MyHomePageState>();
        return std::make_unique<LoginPageState>();
    }

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_qs)); }

    void closeAsksFirst_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("destroyed");
        // Answer 1 confirms, 0 cancels and -1 stands for a click outside the dialog; only 1 may
        // destroy the window.
        for (const char *screen : {"home", "login"}) {
            QTest::addRow("%s 确定", screen) << screen << 1 << true;
            QTest::addRow("%s 取消", screen) << screen << 0 << false;
            QTest::addRow("%s outside", screen) << screen << -1 << false;
        }
    }
    void closeAsksFirst()
    {
        QFETCH(QString, screen);
        QFETCH(int, choice);
        QFETCH(bool, destroyed);
        WindowManager &wm = WindowManager::instance();
        // The flag survives in the singleton, so it is cleared to make isPreventClose() below show
        // what this screen did.
        wm.setPreventClose(false);
        UiRecorder ui;
        QSignalSpy destroy(&wm, &WindowManager::destroyRequested);
        auto state = make(screen);
        state->initState();
        QVERIFY(wm.isPreventClose());
        QVERIFY(!wm.requestClose()); // the window stays until the user answers
        QCOMPARE(ui.dialogs.size(), 1);
        QCOMPARE(ui.dialogs[0].message, u"确认退出吗？"_qs);
        Dialogs::instance().respond(ui.dialogs[0].id, choice);
        // Gives a late destroyRequested 20 ms to arrive, so the rows expecting 0 signals would
        // notice it.
        QTest::qWait(20);
        QCOMPARE(destroy.size(), destroyed ? 1 : 0);
    }

    void disposedScreenNoLongerListens()
    {
        WindowManager &wm = WindowManager::instance();
        UiRecorder ui;
        auto login = make(u"login"_qs);
        login->initState();
        // The login object stays alive until the test ends, so it is dispose(), not the
        // destructor, that has to stop it listening.
        login->dispose();
        auto home = make(u"home"_qs);
        home->initState();
        QVERIFY(!wm.requestClose());
        QCOMPARE(ui.dialogs.size(), 1); // only the living screen asks
        Dialogs::instance().respond(ui.dialogs[0].id, -1);
    }

    void withoutPreventCloseTheWindowJustCloses()
    {
        WindowManager &wm = WindowManager::instance();
        wm.setPreventClose(false);
        UiRecorder ui;
        QVERIFY(wm.requestClose());
        QVERIFY(ui.dialogs.isEmpty());
    }
};

int main(int argc, char **argv)
{
    isolateUserSettings();
    QCoreApplication app(argc, argv);
    TstShell t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_shell.moc"
