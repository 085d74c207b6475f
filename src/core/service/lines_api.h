#pragma once
#include "service_call.h"

#include <QJsonArray>
#include <QString>

// The lines (proxy servers) and a line's core configuration.
namespace LinesApi {

// The line records in the service's order, each checked where it is used (ServerEntity::fromLine
// and the recent-lines strip); a payload that is no list has none.
void lines(QObject *context, ServiceCall::Done<QJsonArray> done);
// The core configuration of the line for the mode; a payload that is not a text is Malformed.
void lineConfig(const QString &lineId, qint64 mode, QObject *context, ServiceCall::Done<QString> done);

ServiceReply<QJsonArray> readLines(const BaseResponse &response);
ServiceReply<QString> readLineConfig(const BaseResponse &response);

}
