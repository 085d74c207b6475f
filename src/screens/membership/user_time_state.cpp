#include "user_time_state.h"
#include "shared/dialogs.h"
#include "service/account_api.h"
#include "base/log.h"
#include "shared/navigator.h"

UserTimeState::UserTimeState(QObject *parent)
    : QObject(parent), m_remainingText(QStringLiteral("获取中..."))
{
}

QString UserTimeState::dueText() const
{
    return m_remainingText + QStringLiteral("  后到期");
}

void UserTimeState::initState()
{
    getTime();
}

void UserTimeState::getTime()
{
    AccountApi::remainingTime(this, [this](const ServiceReply<AccountApi::RemainingTime> &r) { onAnswer(r); });
}

void UserTimeState::onAnswer(const ServiceReply<AccountApi::RemainingTime> &reply)
{
    if (reply.ok()) {
        const QString text = reply.value().value_or(QStringLiteral("无"));
        if (text == m_remainingText)
            return;
        m_remainingText = text;
        emit remainingTextChanged();
        return;
    }
    const ServiceRefusal &refusal = reply.refusal();
    if (refusal.kind == ServiceRefusal::Kind::Malformed) {
        // A list, a flag or an object is nothing a person could read here.
        Log::line(QStringLiteral("剩余时长无法显示，服务返回的不是文字或数字"));
    } else if (refusal.kind == ServiceRefusal::Kind::SessionExpired && refusal.statusCode == 440) {
        // Only a session ended elsewhere asks to log in again here.
        showExpired();
    }
    // Other failures leave the card as it was, without a message.
}

void UserTimeState::showExpired()
{
    // Quick refreshes may bring several 440 answers: one dialog is enough.
    if (m_expiredDialog && Dialogs::instance().isOpen(m_expiredDialog))
        return;
    m_expiredDialog = Dialogs::instance().alert(
        QString::fromLatin1(kErrorImage), QStringLiteral("登录信息已过期"), QStringLiteral("确定"),
        [] { Navigator::instance().replaceAll(QString::fromLatin1(kLoginRoute)); });
}
