#include "user_time_state.h"
#include "shared/dialogs.h"
#include "service/http/http_utils.h"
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
    HttpUtils::instance().get(QString::fromLatin1(kPath), this,
                              [this](const BaseResponse &r) { onAnswer(r); });
}

void UserTimeState::onAnswer(const BaseResponse &response)
{
    switch (response.statusCode) {
    case 200: {
        // Words or a number; a list, a flag or an object is nothing a person could read here.
        if (!response.data || !(response.data->isString() || response.data->isDouble())) {
            Log::line(QStringLiteral("剩余时长无法显示，服务返回的不是文字或数字"));
            return;
        }
        const QString text = response.dataText();
        if (text == m_remainingText)
            return;
        m_remainingText = text;
        emit remainingTextChanged();
        return;
    }
    case 440:
        showExpired();
        return;
    default:
        // Failures leave the card as it was, without a message.
        return;
    }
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
