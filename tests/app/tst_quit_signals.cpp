/*
 * Raises real signals in the test process and checks that QuitSignals hands them to a callback
 * from the event loop, then that RunEnding lets the loop end after the orderly ending has run.
 * Signal handlers belong to the whole process, so what one test installs can reach the next. The
 * tests therefore install their own callback first, and the one that sets a handler by hand puts
 * the old one back.
 */
#include "quit_signals.h"
#include "run_ending.h"

#include <QThread>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {
// volatile sig_atomic_t is a type the language lets a signal handler write while other code reads
// it.
volatile sig_atomic_t s_earlierHandlerRan = 0;
extern "C" void earlierHandler(int)
{
    s_earlierHandlerRan = 1;
}
}

class TstQuitSignals : public QObject
{
    Q_OBJECT
private slots:
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_qs)); }

    void deliveredOnEventLoop_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("viaKill");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        // Ctrl+Backslash in a terminal: no core dump with the proxy and the table left in force.
        QTest::newRow("SIGQUIT") << int(SIGQUIT) << false;
        // kill() may hand the signal to any thread, not only the one running the loop.
        QTest::newRow("SIGTERM by kill") << int(SIGTERM) << true;
    }
    void deliveredOnEventLoop()
    {
        QFETCH(int, signal);
        QFETCH(bool, viaKill);
        QObject context;
        QList<int> received;
        bool onContextThread = true;
        QuitSignals::install(&context, [&](int s) {
            received.append(s);
            // The flag is combined with its old value, so one delivery on a wrong thread keeps it
            // false whatever follows.
            onContextThread = onContextThread && QThread::currentThread() == context.thread();
        });
        if (viaKill) {
            QCOMPARE(::kill(::getpid(), signal), 0);
        } else {
            QCOMPARE(::raise(signal), 0);
            // raise() has run the handler already; the callback must wait for the loop.
            QVERIFY(received.isEmpty());
        }
        // Comparing the whole list checks the signal's number and that it arrived once.
        QTRY_COMPARE_WITH_TIMEOUT(received, QList<int>{signal}, 5000);
        QVERIFY(onContextThread);
    }

    void laterInstallReplacesCallback()
    {
        QObject context;
        QList<int> first, second;
        QuitSignals::install(&context, [&](int s) { first.append(s); });
        QuitSignals::install(&context, [&](int s) { second.append(s); });
        // Both signals are raised before the loop runs, so they are waiting together and must come
        // out in the order raised.
        QCOMPARE(::raise(SIGHUP), 0);
        QCOMPARE(::raise(SIGINT), 0);
        QTRY_COMPARE_WITH_TIMEOUT(second, (QList<int>{SIGHUP, SIGINT}), 5000);
        QVERIFY(first.isEmpty());
    }

    void contextGoneRestoresEarlierHandler()
    {
        struct sigaction mine, saved;
        std::memset(&mine, 0, sizeof mine);
        mine.sa_handler = earlierHandler;
        sigemptyset(&mine.sa_mask);
        // This handler has to be in place before install(), which makes it the earlier one to be
        // restored.
        QCOMPARE(::sigaction(SIGHUP, &mine, &saved), 0);
        s_earlierHandlerRan = 0;
        bool called = false;
        {
            QObject context;
            QuitSignals::install(&context, [&](int) { called = true; });
        }
        // raise() returns after the handler has run, so the flag can be read at once. With the
        // default action in place instead, SIGHUP would end the test process.
        QCOMPARE(::raise(SIGHUP), 0);
        const bool earlierRan = s_earlierHandlerRan;
        // Gives a callback that was wrongly queued the chance to run before called is checked. The
        // saved handler goes back before the checks, because a failing QVERIFY leaves the function
        // at once.
        QCoreApplication::processEvents();
        ::sigaction(SIGHUP, &saved, nullptr);
        QVERIFY(earlierRan);
        QVERIFY(!called);
    }

    // However the event loop is told to end (a session manager's quit, exit() from anywhere,
    // twice), the orderly ending runs once and the loop ends only after it.
    void theLoopEndsOnlyAfterTheEnding_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("quit") << u"quit"_qs;
        QTest::newRow("quit twice") << u"quit twice"_qs;
        QTest::newRow("exit") << u"exit"_qs;
        QTest::newRow("the ending itself") << u"begin"_qs;
    }
    void theLoopEndsOnlyAfterTheEnding()
    {
        QFETCH(QString, how);
        int endings = 0;
        bool finishedBeforeReturn = false;
        RunEnding ending(QCoreApplication::instance(), [&](std::function<void()> finished) {
            ++endings;
            // finished is captured by value because the parameter is gone when the timer fires.
            // The delay of 100 ms makes an early return visible: exec() would come back with
            // finishedBeforeReturn still false.
            QTimer::singleShot(100, [&, finished] { finishedBeforeReturn = true; finished(); });
        }, 5000);
        // A timer of 0 ms fires once exec() is running the loop; a quit() called before that would
        // have no loop to end.
        QTimer::singleShot(0, [&] {
            if (how == u"exit")
                QCoreApplication::exit(3);
            else if (how == u"begin")
                ending.begin();
            else
                QCoreApplication::quit();
            if (how == u"quit twice")
                QCoreApplication::quit();
        });
        ending.exec();
        QVERIFY(finishedBeforeReturn);
        QVERIFY(ending.hasFinished());
        // Under "quit twice" the second request arrives while the ending is still waiting for its
        // timer, and must not start another.
        QCOMPARE(endings, 1);
    }
};

QTEST_GUILESS_MAIN(TstQuitSignals)
#include "tst_quit_signals.moc"
