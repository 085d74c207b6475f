/*
 * Drives the connect at start as a small state machine over m_stage. start() or a later change to
 * Off leads to attempt(), which calls m_connectNow; the outcome comes back through takeRefusal()
 * or onChanged(). A refusal worth repeating starts m_pause, whose timeout tries again, while other
 * outcomes pass through finish() to Idle. A refusal must reach takeRefusal() before the connection
 * reports Off, since onChanged() ends a running try on any phase but Fetching.
 */
#include "auto_connect.h"
#include "service/http/base_res.h"
#include "shared/refusal_text.h"
#include "base/log.h"
#include "connection/connection.h"

const QList<int> AutoConnect::kPausesMs = {1000, 2000, 4000, 8000, 15000, 30000, 30000, 30000};

AutoConnect::Step AutoConnect::afterRefusal(const ServiceRefusal &refusal, int tries)
{
    if (refusal.kind == ServiceRefusal::Kind::SessionExpired)
        return {Step::Stop};
    if (refusal.statusCode != -1)
        return {Step::GiveUp}; // the service answered: asking again changes nothing
    // With eight pauses, the refusal of try 1 waits 1000 ms and that of try 8 waits 30000 ms; the
    // refusal of try 9 gives up.
    if (tries > kPausesMs.size())
        return {Step::GiveUp};
    return {Step::Retry, kPausesMs.at(tries - 1)};
}

AutoConnect::AutoConnect(Connection &connection, std::function<void()> connectNow, QObject *parent)
    : QObject(parent), m_connection(connection), m_connectNow(std::move(connectNow))
{
    m_pause.setSingleShot(true);
    m_pause.callOnTimeout(this, [this] {
        if (m_connection.phase() == Connection::Phase::Off)
            attempt();
        else
            finish(); // the user connected meanwhile
    });
    connect(&connection, &Connection::changed, this, &AutoConnect::onChanged);
}

void AutoConnect::start()
{
    m_stage = Stage::WaitingForOff;
    if (m_connection.phase() == Connection::Phase::Off)
        attempt();
}

void AutoConnect::attempt()
{
    ++m_tries;
    // Set before m_connectNow(), because takeRefusal() turns away a refusal raised within that
    // call in any other stage.
    m_stage = Stage::Trying;
    Log::line(QStringLiteral("Connecting the remembered line at start (try %1)").arg(m_tries));
    m_connectNow();
    if (m_connection.phase() == Connection::Phase::Off)
        finish(); // no line to connect: the window says so
}

bool AutoConnect::takeRefusal(const ServiceRefusal &refusal)
{
    if (m_stage != Stage::Trying)
        return false;
    const Step step = afterRefusal(refusal, m_tries);
    switch (step.what) {
    case Step::Retry:
        Log::line(QStringLiteral("The service cannot be reached; trying again in %1 ms").arg(step.pauseMs));
        m_stage = Stage::Pausing;
        m_pause.start(step.pauseMs);
        break;
    case Step::Stop:
        finish();
        break;
    case Step::GiveUp:
        Log::line(QStringLiteral("Connecting at start gave up after %1 tries").arg(m_tries));
        // Idle comes first, so listeners of gaveUp() find active() false.
        finish();
        emit gaveUp(refusalText(refusal));
        break;
    }
    return true;
}

void AutoConnect::onChanged()
{
    const Connection::Phase phase = m_connection.phase();
    if (m_stage == Stage::WaitingForOff && phase == Connection::Phase::Off)
        attempt(); // the connection was busy at start and is free now
    else if (m_stage == Stage::Trying && phase != Connection::Phase::Fetching)
        finish(); // the core's own failures are told as every connection's are; a cancel ends it
}

void AutoConnect::finish()
{
    m_stage = Stage::Idle;
    m_pause.stop();
}
