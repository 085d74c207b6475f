#include "connection/connection_machine.h"
#include "connection/connection_watch.h"
#include "failure_facts.h"
#include "port_holder.h"

#include <QMetaEnum>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>

#include <unistd.h>

using namespace ConnectionMachine;
using S = State;
using E = Effect;
using V = Event;

namespace {
template <typename T> QList<T> all()
{
    QList<T> out;
    const QMetaEnum meta = QMetaEnum::fromType<T>();
    for (int i = 0; i < meta.keyCount(); ++i)
        out << T(meta.value(i));
    return out;
}

template <typename T> QString name(T value)
{
    return QString::fromLatin1(QMetaEnum::fromType<T>().valueToKey(int(value)));
}

// Each event as the parts send it: a loss that restarting cannot mend, and a Listening with the
// redirect table to put in force first, are inputs of their own.
QList<Input> inputs()
{
    QList<Input> out;
    for (V event : all<V>()) {
        out << Input(event);
        if (event == V::LaunchFailed || event == V::CoreExited)
            out << Input(event, true);
        if (event == V::Listening)
            out << Input(event, false, true);
    }
    return out;
}

QString name(const Input &in)
{
    return name(in.event) + (in.final ? QStringLiteral(" (final)") : QString())
           + (in.transparent ? QStringLiteral(" (transparent)") : QString());
}

struct Cell
{
    S from;
    V event;
    std::optional<bool> final;       // unset: with or without
    std::optional<bool> transparent; // unset: with or without
    Step step;

    bool matches(S state, const Input &in) const
    {
        return from == state && event == in.event && (!final || *final == in.final)
               && (!transparent || *transparent == in.transparent);
    }
};

Step to(S state, QList<E> enter = {}, QList<E> leave = {})
{
    return {true, state, leave, enter};
}

const Step kFail = to(S::Failing, {E::ReportFailure, E::Settle});

// Every cell the machine takes; every other (state, event) leaves the state as it is and does
// nothing.
QList<Cell> takenCells()
{
    QList<Cell> cells{
        {S::Off, V::Connect, {}, {}, to(S::Fetching, {E::RequestConfig})},
        {S::Off, V::Recover, {}, {}, to(S::Recovering, {E::Recover})},
        {S::Recovering, V::Recovered, {}, {}, to(S::Off)},
        {S::Fetching, V::Cancel, {}, {}, to(S::Off, {}, {E::DropRequest})},
        {S::Fetching, V::ConfigRefused, {}, {}, to(S::Off, {}, {E::ReportRefusal})},
        {S::Fetching, V::ConfigArrived, {}, {}, to(S::Launching, {E::StartCore})},
        {S::Launching, V::CoreStarted, {}, {}, to(S::Probing)},
        {S::Probing, V::Listening, {}, false, to(S::EnablingProxy, {E::EnableProxy})},
        {S::Probing, V::Listening, {}, true, to(S::ApplyingTable, {E::ApplyTable})},
        {S::Probing, V::ListenerSilent, {}, {}, kFail},
        {S::ApplyingTable, V::TableSettled, {}, {}, to(S::EnablingProxy, {E::EnableProxy})},
        {S::EnablingProxy, V::ProxyReady, {}, {}, to(S::On, {E::ReportConnected})},
        {S::On, V::CoreExited, false, {}, to(S::Waiting, {E::CloseTable}, {E::ReportLost})},
        {S::On, V::CoreExited, true, {}, kFail},
        {S::On, V::CoreSilent, {}, {}, to(S::Waiting, {E::CloseTable}, {E::StopCore, E::ReportLost})},
        {S::On, V::LaunchFailed, {}, {}, kFail},
        {S::Waiting, V::RetryDue, {}, {}, to(S::Relaunching, {E::RestartCore})},
        {S::Waiting, V::TriesUsedUp, {}, {}, kFail},
        {S::Relaunching, V::CoreStarted, {}, {}, to(S::Reprobing)},
        {S::Reprobing, V::Listening, {}, {}, to(S::On, {E::ReopenTable, E::ReportRestored})},
        {S::Reprobing, V::ListenerSilent, false, {}, to(S::Waiting, {E::CloseTable}, {E::StopCore})},
        // Another user holds a port of the core's: restarting cannot mend it.
        {S::Reprobing, V::ListenerSilent, true, {}, kFail},
        {S::Stopping, V::DelayElapsed, {}, {}, to(S::Off, {E::FinishDisconnect}, {E::KillCore})},
        {S::Failing, V::FailureSettled, {}, {}, to(S::Off, {E::Forget})},
        {S::Ending, V::EndSettled, {}, {}, to(S::Ending, {E::FinishRun})},
    };
    for (S s : all<S>()) {
        if (s != S::Ending)
            cells.append({s, V::Shutdown, {}, {}, to(S::Ending, {E::EndRun})});
        if (s == S::Off || running(s))
            cells.append({s, V::Disconnect, {}, {}, to(S::Stopping, {E::BeginDisconnect})});
        if (running(s))
            cells.append({s, V::ProxyFailed, {}, {}, kFail});
        // Starting: any end of the core is a failed connect.
        if (starting(s)) {
            cells.append({s, V::LaunchFailed, {}, {}, kFail});
            cells.append({s, V::CoreExited, {}, {}, kFail});
        }
        // Reconnecting: a loss is tried again unless restarting cannot mend it.
        if (reconnecting(s)) {
            cells.append({s, V::LaunchFailed, true, {}, kFail});
            cells.append({s, V::CoreExited, true, {}, kFail});
            if (s != S::Waiting) {
                cells.append({s, V::LaunchFailed, false, {}, to(S::Waiting, {E::CloseTable})});
                cells.append({s, V::CoreExited, false, {}, to(S::Waiting, {E::CloseTable})});
            }
        }
    }
    return cells;
}

Step expected(S state, const Input &in)
{
    static const QList<Cell> cells = takenCells();
    for (const Cell &cell : cells) {
        if (cell.matches(state, in))
            return cell.step;
    }
    return {};
}

QString describe(const Step &step)
{
    if (!step.taken)
        return QStringLiteral("not taken");
    QStringList leave, enter;
    for (E e : step.leave)
        leave << name(e);
    for (E e : step.enter)
        enter << name(e);
    return QStringLiteral("→ %1 leave [%2] enter [%3]").arg(name(step.to), leave.join(u", "), enter.join(u", "));
}
}

Q_DECLARE_METATYPE(ConnectionMachine::Input)

// The connection's machine, cell by cell, and the watcher that feeds it the core's events.
class TstConnectionMachine : public QObject
{
    Q_OBJECT
private slots:
    // Every state × every event: what the machine does, or that it does nothing.
    void everyCell_data()
    {
        QTest::addColumn<S>("from");
        QTest::addColumn<Input>("input");
        for (S s : all<S>()) {
            for (const Input &in : inputs())
                QTest::addRow("%s × %s", qPrintable(name(s)), qPrintable(name(in))) << s << in;
        }
    }
    void everyCell()
    {
        QFETCH(S, from);
        QFETCH(Input, input);
        QCOMPARE(describe(next(from, input)), describe(expected(from, input)));
    }

    // From anywhere the user can get back to Off (but from the run's end), and every state can
    // be reached from Off.
    void noDeadEnds()
    {
        auto reachable = [](S start) {
            QSet<S> seen{start};
            QList<S> todo{start};
            while (!todo.isEmpty()) {
                const S s = todo.takeFirst();
                for (const Input &in : inputs()) {
                    const Step step = next(s, in);
                    if (step.taken && !seen.contains(step.to)) {
                        seen.insert(step.to);
                        todo << step.to;
                    }
                }
            }
            return seen;
        };
        QCOMPARE(reachable(S::Off).size(), all<S>().size());
        for (S s : all<S>()) {
            if (s != S::Ending)
                QVERIFY2(reachable(s).contains(S::Off), qPrintable(name(s)));
        }
        QCOMPARE(reachable(S::Ending), QSet<S>{S::Ending});
    }

    // The groups the screens and the tray read agree with the phases the user sees.
    void groupsFollowThePhase()
    {
        using P = Phase;
        for (S s : all<S>()) {
            const P p = phase(s);
            QCOMPARE(connectedLook(s), p == P::Starting || p == P::On || p == P::Reconnecting || p == P::Stopping);
            QCOMPARE(busy(s), p == P::Fetching || p == P::Stopping || p == P::Failing || p == P::Recovering || p == P::Ending);
            QCOMPARE(starting(s), p == P::Starting);
            QCOMPARE(reconnecting(s), p == P::Reconnecting);
        }
    }

    // The restart budget: 0.5, 1, 2, 4, 8 s (scaled down here), then the connection fails with
    // the loss that started it.
    void restartBudget()
    {
        ConnectionWatch watch;
        watch.setRetryDelays(5);
        QSignalSpy due(&watch, &ConnectionWatch::retryDue);
        QSignalSpy usedUp(&watch, &ConnectionWatch::triesUsedUp);
        const Failure lost{Failure::Kind::CoreCrashed, u"killed"_qs};
        QElapsedTimer clock;
        QList<qint64> waits;
        for (int i = 0; i < ConnectionWatch::kTriesPerMinute; ++i) {
            clock.start();
            watch.follow(S::Relaunching, S::Waiting, lost);
            QVERIFY(due.wait(2000));
            waits << clock.elapsed();
            watch.follow(S::Waiting, S::Relaunching, {});
        }
        QCOMPARE(due.count(), 5);
        QCOMPARE(watch.tries(), 5);
        for (int i = 1; i < waits.size(); ++i) // doubling each time (a coarse timer may fire 5 % early)
            QVERIFY2(waits[i] >= (5 << i) * 9 / 10, qPrintable(QStringLiteral("try %1 waited %2 ms").arg(i + 1).arg(waits[i])));
        watch.follow(S::Relaunching, S::Waiting, lost);
        QCOMPARE(usedUp.count(), 1);
        QCOMPARE(usedUp[0][0].value<Failure>(), lost);
        // A new connection starts with the whole budget.
        watch.follow(S::EnablingProxy, S::On, {});
        QCOMPARE(watch.tries(), 0);
    }

    // The listener answered, but another user holds one of the core's ports (here the
    // transparent DNS port's UDP, which the kernel lets users share): not pointed at, at a
    // connect or a reconnect alike.
    void strangerOnAPortIsNotTheCore_data()
    {
        QTest::addColumn<S>("from");
        QTest::addColumn<S>("to");
        QTest::newRow("connect") << S::Launching << S::Probing;
        QTest::newRow("reconnect") << S::Relaunching << S::Reprobing;
    }
    void strangerOnAPortIsNotTheCore()
    {
        QFETCH(S, from);
        QFETCH(S, to);
        if (::geteuid() != 0)
            QSKIP("needs root to bind as another user");
        QTcpServer socks;
        QVERIFY(socks.listen(QHostAddress::LocalHost));
        QUdpSocket port;
        QVERIFY(port.bind(QHostAddress::LocalHost));
        const quint16 dns = port.localPort();
        port.close();
        QProcess stranger;
        auto end = qScopeGuard([&] { stranger.kill(); stranger.waitForFinished(); });
        QVERIFY(holdPort(stranger, u"127.0.0.1"_qs, dns, true, true));

        ConnectionWatch watch;
        watch.setPort(socks.serverPort());
        QSignalSpy listening(&watch, &ConnectionWatch::listening);
        QSignalSpy notOurs(&watch, &ConnectionWatch::listenerNotOurs);
        watch.setTransparentPorts(socks.serverPort(), dns); // a TCP port of ours, a DNS port not
        watch.follow(from, to, {});
        QVERIFY(notOurs.wait(5000));
        QCOMPARE(facts(notOurs[0][0].value<Failure>()), QStringLiteral("PortTaken port %1").arg(dns));
        QVERIFY(notOurs[0][0].value<Failure>().detail.contains(u"UDP port %1 on loopback is held by another user (uid 65534)"_qs.arg(dns)));
        QCOMPARE(listening.count(), 0);
        // Without the transparent mode that port is none of the core's.
        watch.setTransparentPorts(0, 0);
        watch.follow(to, from, {});
        watch.follow(from, to, {});
        QVERIFY(listening.wait(5000));
        QCOMPARE(notOurs.count(), 1);
    }

    // Leaving Waiting drops the pending try: a disconnect meanwhile starts no core.
    void leavingWaitingDropsTheTry()
    {
        ConnectionWatch watch;
        watch.setRetryDelays(20);
        QSignalSpy due(&watch, &ConnectionWatch::retryDue);
        watch.follow(S::On, S::Waiting, {});
        watch.follow(S::Waiting, S::Stopping, {});
        QTest::qWait(100);
        QCOMPARE(due.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TstConnectionMachine)
#include "tst_connection_machine.moc"
