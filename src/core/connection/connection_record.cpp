#include "connection_record.h"

#include "base/log.h"
#include "base/safe_write.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>

namespace {
// One thread, so writes land in the order they were asked for. A durable write waits for the
// disk: never on the UI thread.
QThreadPool &writer()
{
    static QThreadPool pool;
    static const bool once = [] {
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1); // no new thread for each connect
        return true;
    }();
    Q_UNUSED(once);
    return pool;
}
}

QString ConnectionRecord::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/connection.json");
}

std::optional<ConnectionRecord> ConnectionRecord::load()
{
    writer().waitForDone();
    // A few hundred bytes when we wrote it: one far larger is not ours to parse at every start.
    constexpr qint64 kMaxBytes = 64 * 1024;
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(kMaxBytes + 1);
    QJsonObject o;
    if (bytes.size() > kMaxBytes)
        Log::line(QStringLiteral("The connection record %1 is larger than %2 bytes: taken as damaged")
                      .arg(file.fileName())
                      .arg(kMaxBytes));
    else
        o = QJsonDocument::fromJson(bytes).object();
    ConnectionRecord r;
    // A damaged record still means something was left on: assume the proxy was.
    r.proxyApplied = o.value(u"proxyApplied").toBool(true);
    r.corePid = o.value(u"corePid").toInteger();
    r.corePath = o.value(u"corePath").toString();
    // Named for what earlier versions kept there: only the hosts they blanked.
    r.saved = o.value(u"blanked").toObject().toVariantMap();
    r.transparentTable = o.value(u"transparentTable").toString();
    r.bootId = o.value(u"bootId").toString();
    r.coreStart = o.value(u"coreStart").toString().toULongLong();
    for (const QJsonValue &arg : o.value(u"coreCommand").toArray())
        r.coreCommand << arg.toString();
    return r;
}

void ConnectionRecord::save() const
{
    const QString target = path();
    QJsonObject o{{u"proxyApplied"_qs, proxyApplied},
                  {u"corePid"_qs, corePid},
                  {u"corePath"_qs, corePath},
                  {u"blanked"_qs, QJsonObject::fromVariantMap(saved)}};
    if (!transparentTable.isEmpty())
        o.insert(u"transparentTable"_qs, transparentTable);
    if (!transparentTable.isEmpty() || coreStart != 0)
        o.insert(u"bootId"_qs, bootId);
    if (coreStart != 0) {
        // A text: a JSON number would lose digits past 2^53.
        o.insert(u"coreStart"_qs, QString::number(coreStart));
        o.insert(u"coreCommand"_qs, QJsonArray::fromStringList(coreCommand));
    }
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
    writer().start([target, bytes] {
        QDir().mkpath(QFileInfo(target).path());
        QString error;
        if (SafeWrite::write(target, bytes, SafeWrite::Durability::Kept, &error))
            return;
        // The log belongs to the UI thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [error] {
            Log::line(QStringLiteral("Cannot write the connection record: ") + error);
        }, Qt::QueuedConnection);
    });
}

void ConnectionRecord::whenSaved(QObject *context, std::function<void()> then)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> written = promise->future();
    writer().start([promise] {
        promise->start();
        promise->finish();
    });
    written.then(context, std::move(then));
}

void ConnectionRecord::remove()
{
    writer().waitForDone(); // a write still under way would bring it back
    QFile::remove(path());
}
