/*
 * Holds the state of two independent notices, the overlay and the bottom bar, each with a
 * single-shot timer that hides it. Every overlay show raises a counter, and BusyHold remembers the
 * count of its own indicator to tell whether it is still the one on display.
 */
#include "overlay.h"

Overlay::Overlay()
{
    m_noticeTimer.setSingleShot(true);
    m_noticeTimer.setInterval(kNoticeMs);
    connect(&m_noticeTimer, &QTimer::timeout, this, &Overlay::dismiss);
}

Overlay &Overlay::instance()
{
    static Overlay overlay;
    return overlay;
}

void Overlay::show(Kind kind, const QString &text)
{
    ++m_shown;
    m_kind = kind;
    m_text = text;
    // A timer left running from an earlier notice would hide the busy indicator; for a notice,
    // start() restarts the full time.
    if (kind == Busy)
        m_noticeTimer.stop();
    else
        m_noticeTimer.start();
    emit changed();
}

void Overlay::dismiss()
{
    m_noticeTimer.stop();
    if (m_kind == None)
        return;
    m_kind = None;
    emit changed();
}

void BusyHold::show(const QString &text)
{
    Overlay &overlay = Overlay::instance();
    overlay.showBusy(text);
    m_id = overlay.m_shown;
}

bool BusyHold::shown() const
{
    const Overlay &overlay = Overlay::instance();
    // If this hold showed number 4 and an error then became number 5, the numbers differ and
    // release() leaves the error standing.
    return m_id != 0 && overlay.m_shown == m_id && overlay.m_kind == Overlay::Busy;
}

void BusyHold::release()
{
    if (shown())
        Overlay::instance().dismiss();
    m_id = 0;
}

NoticeBar::NoticeBar()
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kShownMs);
    connect(&m_timer, &QTimer::timeout, this, &NoticeBar::hide);
}

NoticeBar &NoticeBar::instance()
{
    static NoticeBar bar;
    return bar;
}

void NoticeBar::show(bool success, const QString &title, const QString &message)
{
    m_success = success;
    m_title = title;
    m_message = message;
    m_shown = true;
    m_timer.start();
    emit changed();
}

void NoticeBar::hide()
{
    m_timer.stop();
    // Hiding a bar that is already hidden emits nothing.
    if (!std::exchange(m_shown, false))
        return;
    emit changed();
}
