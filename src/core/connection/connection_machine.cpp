#include "connection_machine.h"

namespace ConnectionMachine {
namespace {
using E = Effect;

Step go(State to, QList<Effect> enter = {}, QList<Effect> leave = {})
{
    return {true, to, std::move(leave), std::move(enter)};
}

Step fail()
{
    return go(State::Failing, {E::ReportFailure, E::Settle});
}

// While the core is away the system proxy stays on its port and the redirect table is held
// closed, so nothing goes around the line meanwhile.
Step waiting(QList<Effect> leave = {})
{
    return go(State::Waiting, {E::CloseTable}, std::move(leave));
}

// While connected or reconnecting the core ended or went silent: it is started again.
Step lost(State from, const Input &in)
{
    if (in.final)
        return fail();
    if (from == State::Waiting)
        return {}; // a try is already due
    return from == State::On ? waiting({E::ReportLost}) : waiting();
}
}

Step next(State from, const Input &in)
{
    // The run ends from wherever the connection is.
    if (in.event == Event::Shutdown)
        return from == State::Ending ? Step{} : go(State::Ending, {E::EndRun});
    // Off, or a connection being made or held: the disconnect (from Off it only ends the kill
    // step with nothing to kill).
    if (in.event == Event::Disconnect)
        return from == State::Off || running(from) ? go(State::Stopping, {E::BeginDisconnect}) : Step{};

    switch (from) {
    case State::Off:
        if (in.event == Event::Connect)
            return go(State::Fetching, {E::RequestConfig});
        if (in.event == Event::Recover)
            return go(State::Recovering, {E::Recover});
        return {};
    case State::Recovering:
        return in.event == Event::Recovered ? go(State::Off) : Step{};
    case State::Fetching:
        switch (in.event) {
        case Event::Cancel: return go(State::Off, {}, {E::DropRequest});
        // Told while the request is still the connection's, before the power button is free.
        case Event::ConfigRefused: return go(State::Off, {}, {E::ReportRefusal});
        case Event::ConfigArrived: return go(State::Launching, {E::StartCore});
        default: return {};
        }
    case State::Launching:
    case State::Probing:
    case State::ApplyingTable:
    case State::EnablingProxy:
        switch (in.event) {
        case Event::CoreStarted: return from == State::Launching ? go(State::Probing) : Step{};
        case Event::Listening:
            if (from != State::Probing)
                return {};
            return in.transparent ? go(State::ApplyingTable, {E::ApplyTable}) : go(State::EnablingProxy, {E::EnableProxy});
        case Event::TableSettled: return from == State::ApplyingTable ? go(State::EnablingProxy, {E::EnableProxy}) : Step{};
        case Event::ProxyReady: return from == State::EnablingProxy ? go(State::On, {E::ReportConnected}) : Step{};
        case Event::ListenerSilent: return from == State::Probing ? fail() : Step{};
        case Event::LaunchFailed:
        case Event::CoreExited:
        case Event::ProxyFailed: return fail();
        default: return {};
        }
    case State::On:
        switch (in.event) {
        case Event::CoreExited: return lost(from, in);
        // Silent, not gone: it must not hold the port for the next one.
        case Event::CoreSilent: return waiting({E::StopCore, E::ReportLost});
        case Event::LaunchFailed:
        case Event::ProxyFailed: return fail();
        default: return {};
        }
    case State::Waiting:
    case State::Relaunching:
    case State::Reprobing:
        switch (in.event) {
        case Event::RetryDue: return from == State::Waiting ? go(State::Relaunching, {E::RestartCore}) : Step{};
        case Event::CoreStarted: return from == State::Relaunching ? go(State::Reprobing) : Step{};
        // The system proxy never left the port: the line is back as it was, the table open again.
        case Event::Listening: return from == State::Reprobing ? go(State::On, {E::ReopenTable, E::ReportRestored}) : Step{};
        case Event::ListenerSilent:
            if (from != State::Reprobing)
                return {};
            return in.final ? fail() : waiting({E::StopCore});
        case Event::LaunchFailed:
        case Event::CoreExited: return lost(from, in);
        case Event::TriesUsedUp: return from == State::Waiting ? fail() : Step{};
        case Event::ProxyFailed: return fail();
        default: return {};
        }
    case State::Stopping:
        // The kill comes first, then the power button is free.
        return in.event == Event::DelayElapsed ? go(State::Off, {E::FinishDisconnect}, {E::KillCore}) : Step{};
    case State::Failing:
        return in.event == Event::FailureSettled ? go(State::Off, {E::Forget}) : Step{};
    case State::Ending:
        return in.event == Event::EndSettled ? go(State::Ending, {E::FinishRun}) : Step{};
    }
    return {};
}
}
