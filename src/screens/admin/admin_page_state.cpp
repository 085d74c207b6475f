/*
 * Keeps the one account the administrator is looking at and runs look-ups and top-ups for it. A
 * look-up ends in onFound, which fills or empties the shown user through setUser; a successful
 * top-up looks the account up again to show the new due time. Look-ups may overlap and only the
 * newest counts, while top-ups are let through one at a time.
 */
#include "admin_page_state.h"
#include "shared/QivCommon.h"
#include "base/log.h"
#include "shared/overlay.h"


namespace {
constexpr qsizetype kDateTimeLength = 19; // "yyyy-MM-dd HH:mm:ss"
}

AdminPageState::AdminPageState(QObject *parent)
    : QObject(parent)
{
}

void AdminPageState::setSearch(const QString &text)
{
    if (text == m_search)
        return;
    m_search = text;
    emit searchChanged();
}

QString AdminPageState::shortenTime(const QJsonValue &value)
{
    if (!value.isString())
        return jsonToText(value); // numbers and the like as they came; null and missing: nothing
    const QString text = value.toString();
    // A text of exactly 19 characters goes on, so its "T" is still replaced; one of 18 keeps it.
    if (text.size() < kDateTimeLength)
        return text;
    QString shown = text.left(kDateTimeLength);
    shown.replace(u'T', u' ');
    return shown;
}

void AdminPageState::lookUp()
{
    refData(m_search);
}

void AdminPageState::refData(const QString &account)
{
    // Counted before the address is checked, so even a rejected one makes answers still under way
    // outdated.
    const quint64 number = ++m_lookUps;
    Log::line(QStringLiteral("账号信息>>>") + account);
    if (!AdminApi::isPathSegment(account)) {
        onFound(ServiceRefusal{}); // nothing to ask the service about
        return;
    }
    AdminApi::lookUp(account, this, [this, number](const ServiceReply<AdminApi::Account> &r) {
        // An older look-up answering late must not replace a newer one.
        if (number == m_lookUps)
            onFound(r);
    });
}

void AdminPageState::onFound(const ServiceReply<AdminApi::Account> &reply)
{
    if (!reply.ok()) {
        Overlay::instance().showError(QStringLiteral("未查询到用户信息！"));
        // Emptying the account also makes topUp refuse, so time cannot go to the user shown
        // before.
        setUser({}, {}, {});
        return;
    }
    const AdminApi::Account &found = reply.value();
    setUser(found.email, shortenTime(found.createTime), shortenTime(found.dueDate));
}

void AdminPageState::setUser(const QString &account, const QString &registrationTime,
                             const QString &dueTime)
{
    m_account = account;
    m_registrationTime = registrationTime;
    m_dueTime = dueTime;
    emit changed();
}

void AdminPageState::topUp(Period period)
{
    if (period != Month && period != Quarter && period != Year) {
        Log::line(QStringLiteral("充值类型错误：") + QString::number(int(period)));
        return;
    }
    if (m_account.isEmpty()) {
        Overlay::instance().showError(QStringLiteral("请先查询用户信息！"));
        return;
    }
    // A second press before the answer would add the time twice.
    if (m_topUpRunning)
        return;
    setTopUpRunning(true);
    // A copy, because another look-up may change m_account before the answer comes; the refresh
    // must show the account that was topped up.
    const QString account = m_account;
    AdminApi::topUp(account, int(period), this, [this, account](const ServiceReply<QString> &r) {
        // Comes first and whatever the answer is, so a refused top-up can be tried again.
        setTopUpRunning(false);
        QivCommon::dealRes(r, [this, account](const QString &words) {
            Overlay::instance().showSuccess(words);
            refData(account);
        });
    });
}

void AdminPageState::setTopUpRunning(bool running)
{
    if (running == m_topUpRunning)
        return;
    m_topUpRunning = running;
    emit topUpRunningChanged();
}
