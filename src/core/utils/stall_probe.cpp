/*
 * Measures how long the event loop was held up: each tick compares the time since the last one
 * with kTickMs, and m_longest keeps the largest excess.
 */
#include "stall_probe.h"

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
    // Were kTickMs 10, ticks at 100 and 145 would give a stall of 35 ms.
    m_longest = std::max(m_longest, now - m_last - kTickMs);
    m_last = now;
}
