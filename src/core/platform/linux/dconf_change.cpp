/*
 * Packs a list of key writes into one serialised GVariant and sends it to the dconf service over
 * the session bus without blocking. The answer reaches done later, from the event loop.
 */
#include "dconf_change.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

#include <glib.h>

namespace DconfChange {

bool usable()
{
    // A variable set to an empty string counts as unset.
    return qEnvironmentVariableIsEmpty("GSETTINGS_BACKEND") && qEnvironmentVariableIsEmpty("DCONF_PROFILE");
}

namespace {
// The change set as the dconf service takes it: a serialised GVariant "a{smv}" of key paths and
// their values, as GSettings' own dconf backend sends it.
QByteArray changeSet(const QList<Write> &writes)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{smv}"));
    for (const Write &w : writes) {
        // Only a QVariant holding an int becomes "i": int 1080 is stored as a number, but a
        // quint16 or the text "1080" as a string.
        GVariant *value = w.value.typeId() == QMetaType::Int
                              ? g_variant_new_int32(w.value.toInt())
                              : g_variant_new_string(w.value.toString().toUtf8().constData());
        g_variant_builder_add(&builder, "{smv}", w.path.toUtf8().constData(), value);
    }
    GVariant *set = g_variant_ref_sink(g_variant_builder_end(&builder));
    // The bytes belong to set, so they are copied before it is released.
    const QByteArray data(static_cast<const char *>(g_variant_get_data(set)), qsizetype(g_variant_get_size(set)));
    g_variant_unref(set);
    return data;
}
}

void write(QObject *context, const QList<Write> &writes, std::function<void(const QString &failure)> done,
           int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("ca.desrt.dconf"),
                                                       QStringLiteral("/ca/desrt/dconf/Writer/user"),
                                                       QStringLiteral("ca.desrt.dconf.Writer"),
                                                       QStringLiteral("Change"));
    call << changeSet(writes);
    // The service answers once the database file is written.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), context);
    // With context as receiver, done is not called once context is destroyed.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done] {
        watcher->deleteLater();
        // A time-out, or a reply that is not a single string, counts as an error too.
        const QDBusPendingReply<QString> reply = *watcher;
        done(reply.isError() ? reply.error().name() + QStringLiteral(": ") + reply.error().message() : QString());
    });
}

} // namespace DconfChange
