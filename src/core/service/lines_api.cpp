/*
 * Fetches the list of lines and the configuration of one line, each with a GET. ServiceCall::get
 * runs readLines or readLineConfig on the envelope once it arrives and hands the typed reply to
 * done.
 */
#include "lines_api.h"
#include "entity/server_entity.h"

namespace LinesApi {

ServiceReply<QJsonArray> readLines(const BaseResponse &response)
{
    return ServiceCall::readSuccess<QJsonArray>(response, [](const BaseResponse &r) { return r.dataList; });
}

ServiceReply<QString> readLineConfig(const BaseResponse &response)
{
    return ServiceCall::readSuccess<QString>(response, [](const BaseResponse &r) -> ServiceReply<QString> {
        // data is absent after an array or boolean payload, so it is tested before it is
        // dereferenced; a number or an object is refused by its type.
        if (!r.data || !r.data->isString())
            return ServiceRefusal::malformed(r);
        return r.data->toString();
    });
}

void lines(QObject *context, ServiceCall::Done<QJsonArray> done)
{
    ServiceCall::get(QString::fromLatin1(Lines::kLinesPath), context, &readLines, std::move(done));
}

void lineConfig(const QString &lineId, qint64 mode, QObject *context, ServiceCall::Done<QString> done)
{
    // The doubled slash is what the connection has always sent; the URL joining folds it.
    ServiceCall::get(QStringLiteral("//ssr-line/v2rayConfig/") + HttpUtils::segment(lineId) + u'/'
                         + QString::number(mode),
                     context, &readLineConfig, std::move(done));
}

}
