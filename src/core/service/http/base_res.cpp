/*
 * Turns the JSON of a success answer into a BaseResponse, and JSON values into readable text.
 * fromJson keeps the payload untouched in rawData and sorts it by type into dataList or data;
 * dataText later words data through jsonToText.
 */
#include "base_res.h"
#include "base/log.h"

#include <QJsonDocument>
#include <QLocale>
#include <cmath>

namespace {
QString kindName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("bool");
    case QJsonValue::Double: return QStringLiteral("number");
    case QJsonValue::String: return QStringLiteral("string");
    case QJsonValue::Array: return QStringLiteral("array");
    case QJsonValue::Object: return QStringLiteral("object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("undefined");
}
}

QString jsonToText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Below 2^53 a double holds whole numbers exactly and the cast to qint64 stays in range,
        // so 30.0 gives "30". Fractions and larger values take the shortest form.
        if (std::trunc(d) == d && std::abs(d) < 9.007199254740992e15)
            return QString::number(qint64(d));
        // The shortest text that reads back as the same number: 9.9, not 9.9000000000000004.
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined: break;
    }
    return QString();
}

BaseResponse BaseResponse::fromJson(const QJsonObject &json)
{
    BaseResponse r;
    // Not read from the JSON: responseWrapper calls this only after it has seen 200.
    r.statusCode = 200;
    r.statusText = json.value(u"statusText").toString();
    const QJsonValue data = json.value(u"data");
    r.rawData = data;
    Log::line(QStringLiteral("响应对象类型>>>>>") + kindName(data));
    if (data.isArray()) {
        r.dataList = data.toArray();
        // data starts out as an empty text, so it has to be reset to read as absent.
        r.data.reset();
    } else if (data.isBool()) {
        r.data.reset();
    } else if (data.isNull() || data.isUndefined()) {
        // dataText therefore gives "无" for a null or missing payload, not an empty text.
        r.data = QJsonValue(QStringLiteral("无"));
    } else {
        r.data = data;
    }
    return r;
}

QString BaseResponse::dataText() const
{
    return data ? jsonToText(*data) : QString();
}
