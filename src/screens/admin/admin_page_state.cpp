#include "admin_page_state.h"
#include "shared/QivCommon.h"
#include "service/http/http_utils.h"
#include "base/log.h"
#include "shared/overlay.h"

#include <QJsonObject>
#include <QPointer>

namespace {
constexpr qsizetype kDateTimeLength = 19; // "yyyy-MM-dd HH:mm:ss"

// Nothing, "." or ".." cannot travel as one path segment, not even percent-encoded: URL
// normalisation takes them as "this" or "parent" folder, so the call would reach another endpoint.
bool isPathSegment(const QString &text)
{
    return !text.isEmpty() && text != u"." && text != u"..";
}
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
    const quint64 number = ++m_lookUps;
    Log::line(QStringLiteral("账号信息>>>") + account);
    if (!isPathSegment(account)) {
        onFound(BaseResponse{});
        return;
    }
    HttpUtils::instance().get(QString::fromLatin1(kFindPath) + HttpUtils::segment(account), this,
                              [this, number](const BaseResponse &r) {
                                  // An older look-up answering late must not replace a newer one.
                                  if (number == m_lookUps)
                                      onFound(r);
                              });
}

void AdminPageState::onFound(const BaseResponse &response)
{
    const QJsonObject record = response.statusCode == 200 && response.data && response.data->isObject()
                                   ? response.data->toObject()
                                   : QJsonObject();
    const QJsonValue email = record.value(u"email");
    if (!email.isString() || !isPathSegment(email.toString())) {
        // Without an address that a top-up can carry there is nobody to top up: no user record.
        Overlay::instance().showError(QStringLiteral("未查询到用户信息！"));
        setUser({}, {}, {});
        return;
    }
    setUser(email.toString(), shortenTime(record.value(u"createTime")),
            shortenTime(record.value(u"dueDate")));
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
    const QString account = m_account;
    const QString path = QString::fromLatin1(kTopUpPath) + HttpUtils::segment(account) + u'/'
                         + QString::number(int(period));
    HttpUtils::instance().get(path, this, [this, account](const BaseResponse &r) {
        setTopUpRunning(false);
        if (r.statusCode != 200)
            return QivCommon::dealRes(ServiceRefusal::fromEnvelope(r));
        Overlay::instance().showSuccess(r.statusText);
        refData(account);
    });
}

void AdminPageState::setTopUpRunning(bool running)
{
    if (running == m_topUpRunning)
        return;
    m_topUpRunning = running;
    emit topUpRunningChanged();
}
