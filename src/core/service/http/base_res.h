#pragma once
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// What kept a call from any answer the client could read.
enum class TransportFailure { None, Timeout, Cancelled, Redirected, TooLarge, Other };

// The envelope every service call completes with. 200 is the only success; 401 and 440 mean an
// expired session, 500 a failure the service reported, -1 a transport failure made by the client.
struct BaseResponse
{
    int statusCode = -1;
    QString statusText;
    // Absent when a success answer's "data" is an array or a boolean.
    std::optional<QJsonValue> data = QJsonValue(QString());
    QJsonArray dataList;
    // "data" exactly as the service sent it (data above maps null to "无").
    QJsonValue rawData;
    // Set with status -1 only; such an envelope carries no text.
    TransportFailure transport = TransportFailure::None;

    static BaseResponse fromJson(const QJsonObject &json);
    // data as text: a text as is, a number as its decimal text, an object as compact JSON;
    // the empty text when absent.
    QString dataText() const;
};

// A JSON value as the text a user reads: numbers without exponent or trailing ".0".
QString jsonToText(const QJsonValue &value);
