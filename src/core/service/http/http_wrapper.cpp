/*
 * Checks an answer step by step, from its JSON syntax to the types of statusText and statusCode,
 * and makes the envelope from it. A 200 goes on to BaseResponse::fromJson, while other codes give
 * an envelope with code and text only. When a check fails, *error is filled and nullopt leaves it
 * to the caller to build a failure with errorWrapper.
 */
#include "http_wrapper.h"
#include "base/log.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace {
bool isInteger(const QJsonValue &v)
{
    // The bound is the largest int, so the later toInt() gives the exact value: 440.0 passes,
    // 440.5 and 3000000000 do not.
    return v.isDouble() && std::trunc(v.toDouble()) == v.toDouble()
           && std::abs(v.toDouble()) <= 2147483647.0;
}
bool isTextOrNothing(const QJsonValue &v)
{
    return v.isString() || v.isNull() || v.isUndefined();
}
}

std::optional<BaseResponse> ApiWrapper::responseWrapper(const QUrl &url, const QByteArray &body,
                                                        QString *error)
{
    QJsonParseError parseError;
    // Malformed UTF-8 is replaced, not rejected.
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("invalid JSON answer: ") + parseError.errorString();
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("the answer is not a JSON object");
        return std::nullopt;
    }
    Log::line(QStringLiteral("请求地址:") + url.toString());

    const QJsonObject json = doc.object();
    const QJsonValue code = json.value(u"statusCode");
    const QJsonValue text = json.value(u"statusText");
    if (!isTextOrNothing(text)) {
        *error = QStringLiteral("\"statusText\" is not a text");
        return std::nullopt;
    }
    if (!(isInteger(code) || code.isNull() || code.isUndefined())) {
        *error = QStringLiteral("\"statusCode\" is not an integer");
        return std::nullopt;
    }
    if (code.isDouble() && code.toInt() == 200)
        return BaseResponse::fromJson(json);

    // data keeps its default, an empty text: a payload sent along with a failure is not taken
    // over.
    BaseResponse r;
    r.statusText = text.toString();
    // A null or missing code counts as a failure of the service: {"statusText":"busy"} gives 500
    // with the text "busy".
    r.statusCode = code.isDouble() ? code.toInt() : 500;
    if (r.statusCode == 401)
        Log::line(QStringLiteral("用户会话过期，请重新登录！"));
    return r;
}

BaseResponse ApiWrapper::errorWrapper(Failure failure)
{
    BaseResponse r;
    r.statusCode = -1;
    r.transport = failure;
    return r;
}
