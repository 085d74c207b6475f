#include "stall_probe.h"
#include "base/log.h"

StallProbe::StallProbe(QObject *parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kTickMs);
    m_timer.callOnTimeout(this, &StallProbe::tick);
}

void StallProbe::start()
{
    m_clock.start();
    m_last = 0;
    m_timer.start();
}

void StallProbe::tick()
{
    const qint64 now = m_clock.elapsed();
    const qint64 stall = now - m_last - kTickMs;
    // Each one a frame would notice, with when it ended: the log then tells what caused it.
    if (stall > kFrameMs)
        Log::line(QStringLiteral("UI stall: %1 ms, ending %2 ms after the first frame").arg(stall).arg(now));
    m_longest = std::max(m_longest, stall);
    m_last = now;
}
