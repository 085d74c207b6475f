/*
 * Keeps the state of two independent messages, the overlay and the notice bar, each with a
 * single-shot timer that takes it down. Showing a notice restarts its timer, so a new one gets its
 * full time, and changed() tells listeners to read the state again.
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
    m_kind = kind;
    m_text = text;
    // A timer still running from an earlier notice would take the busy indicator down within 2000
    // ms.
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

void Overlay::dismissBusy()
{
    if (m_kind == Busy)
        dismiss();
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
