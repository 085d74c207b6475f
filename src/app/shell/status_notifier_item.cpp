/*
 * Puts the tray icon on the session bus and keeps track of whether a panel shows it.
 * StatusNotifierItem holds the look and the identity; the adaptor answers a panel's property reads
 * from them and turns its click into activated. start exports the objects, then registers with the
 * watcher; the answer arrives asynchronously, leads to a question about hosts, and ends in
 * setShown, which the loss of the watcher reaches too. setLook only stores the new look and
 * signals what changed, and the panel reads the rest back.
 */
#include "status_notifier_item.h"
#include "base/log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QtEndian>

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");

// A call that never starts a watcher through D-Bus activation: a panel starts it, not we.
QDBusMessage watcherCall(const QString &interface, const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, interface, method);
    call.setAutoStartService(false);
    return call;
}
}

// Packs the pixels row by row, four bytes each with no padding: 22 by 22 gives 1936 bytes. A null
// image gives zero sizes and an empty array.
SniPixmap SniPixmap::fromImage(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // The buffer may start uninitialised because the loops below fill every pixel. The cast makes
    // the product qsizetype, so it is not computed in int.
    SniPixmap pixmap{argb.width(), argb.height(), QByteArray(qsizetype(argb.width()) * argb.height() * 4, Qt::Uninitialized)};
    auto *out = reinterpret_cast<quint32 *>(pixmap.argb.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(argb.constScanLine(y));
        // ARGB32 is a native integer per pixel, while the wire wants the bytes as A, R, G, B:
        // 0xFF102030 must go out as FF 10 20 30 on a little-endian machine too.
        for (int x = 0; x < argb.width(); ++x)
            *out++ = qToBigEndian(row[x]);
    }
    return pixmap;
}

// The order and types of the fields form the D-Bus signature (iiay), which panels expect exactly;
// the reading operator must take them in the same order.
QDBusArgument &operator<<(QDBusArgument &arg, const SniPixmap &pixmap)
{
    arg.beginStructure();
    arg << pixmap.width << pixmap.height << pixmap.argb;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, SniPixmap &pixmap)
{
    arg.beginStructure();
    arg >> pixmap.width >> pixmap.height >> pixmap.argb;
    arg.endStructure();
    return arg;
}

// Goes out as (sa(iiay)ss), the pixmaps being marshalled by the SniPixmap operator above.
QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &tip)
{
    arg.beginStructure();
    arg << tip.iconName << tip.pixmaps << tip.title << tip.text;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &tip)
{
    arg.beginStructure();
    arg >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    arg.endStructure();
    return arg;
}

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(QObject *object, StatusNotifierItem *item)
    : QDBusAbstractAdaptor(object), m_item(item)
{
}

QString StatusNotifierItemAdaptor::id() const
{
    return m_item->identity().id;
}

QString StatusNotifierItemAdaptor::title() const
{
    return m_item->identity().title;
}

QString StatusNotifierItemAdaptor::status() const
{
    return m_item->look().status;
}

QString StatusNotifierItemAdaptor::iconThemePath() const
{
    return m_item->identity().iconThemePath;
}

QString StatusNotifierItemAdaptor::iconName() const
{
    return m_item->look().iconName;
}

SniPixmaps StatusNotifierItemAdaptor::iconPixmap() const
{
    return m_item->look().icon;
}

SniToolTip StatusNotifierItemAdaptor::toolTip() const
{
    // The tooltip borrows the item's own icon, so a look carries just one set of pixmaps.
    const SniLook &look = m_item->look();
    return {look.iconName, look.icon, look.toolTipTitle, look.toolTipText};
}

QDBusObjectPath StatusNotifierItemAdaptor::menu() const
{
    return QDBusObjectPath(QString::fromLatin1(StatusNotifierItem::kMenuPath));
}

void StatusNotifierItemAdaptor::Activate(int, int)
{
    emit m_item->activated();
}

// This slot and the two below do nothing, yet they must exist: a panel that calls them gets a
// normal reply instead of an unknown-method error.
void StatusNotifierItemAdaptor::SecondaryActivate(int, int) {}

void StatusNotifierItemAdaptor::ContextMenu(int, int) {}

void StatusNotifierItemAdaptor::Scroll(int, const QString &) {}

// Nothing reaches the bus before start. The process id keeps the service name distinct between
// running clients, as in org.kde.StatusNotifierItem-4321-1 for process 4321.
StatusNotifierItem::StatusNotifierItem(const Identity &identity, DBusMenu::Source menu, QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_identity(identity)
    , m_bus(bus)
    , m_serviceName(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()))
{
    // QtDBus can marshal these types only once they are registered, so this has to come before a
    // panel can read IconPixmap or ToolTip.
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    DBusMenu::registerTypes();
    // The adaptors belong to plain objects of their own: QtDBus exports an object's adaptors.
    m_adaptor = new StatusNotifierItemAdaptor(&m_itemObject, this);
    m_menu = new DBusMenu(&m_menuObject, std::move(menu));
}

StatusNotifierItem::~StatusNotifierItem()
{
    // m_bus is a handle to a connection that others may share, so destroying it would not by
    // itself give the service name back.
    if (m_bus.isConnected()) {
        m_bus.unregisterObject(kItemPath);
        m_bus.unregisterObject(QString::fromLatin1(kMenuPath));
        m_bus.unregisterService(m_serviceName);
    }
}

void StatusNotifierItem::start()
{
    if (!m_bus.isConnected()) {
        Log::line(QStringLiteral("Tray: no session bus, no tray icon"));
        // No answer will ever come without a bus, so the item settles here; otherwise whoever
        // waits for settledChanged would wait forever. shown() stays false.
        m_settled = true;
        emit settledChanged();
        return;
    }
    // Objects first, then the name, then the watcher: a panel may read the item as soon as it
    // hears of it, and must find it there.
    m_bus.registerObject(kItemPath, &m_itemObject, QDBusConnection::ExportAdaptors);
    m_bus.registerObject(QString::fromLatin1(kMenuPath), &m_menuObject, QDBusConnection::ExportAdaptors);
    m_bus.registerService(m_serviceName);

    m_watcher = new QDBusServiceWatcher(kWatcherService, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusNotifierItem::registerWithWatcher);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        Log::line(QStringLiteral("Tray: the status notifier watcher went away"));
        setShown(false);
    });
    // Hosts can come and go while the watcher stays, which the service watcher above does not
    // notice. This form of connect takes a slot by its name, so onHostsChanged must remain a
    // declared slot.
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        m_bus.connect(kWatcherService, kWatcherPath, kWatcherService, QString::fromLatin1(signal), this, SLOT(onHostsChanged()));
    // serviceRegistered tells only of later arrivals; a watcher that is already running is reached
    // by this call.
    registerWithWatcher();
}

void StatusNotifierItem::setLook(const SniLook &look)
{
    // The new look is in place before a signal goes out, because a panel answers the signal by
    // reading the properties again.
    const SniLook before = std::exchange(m_look, look);
    if (!m_bus.isConnected())
        return;
    // The name and the number of sizes stand for the icon, and pixels are not compared. Tray fits
    // this, since it picks its pixmaps by the same icon that gives the name.
    if (before.iconName != look.iconName || before.icon.size() != look.icon.size())
        emit m_adaptor->NewIcon();
    if (before.toolTipTitle != look.toolTipTitle || before.toolTipText != look.toolTipText)
        emit m_adaptor->NewToolTip();
    if (before.status != look.status)
        emit m_adaptor->NewStatus(look.status);
}

void StatusNotifierItem::onHostsChanged()
{
    readHostRegistered();
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = watcherCall(kWatcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // A child of the item, so an answer that comes after the item is destroyed reaches no lambda.
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        if (answer->isError()) {
            // No watcher (no panel that shows such icons): nothing to show, nothing to say.
            setShown(false);
            return;
        }
        Log::line(QStringLiteral("Tray: registered with the status notifier watcher"));
        // Being registered is not yet being seen: the watcher may run without a host, so shown
        // waits for this second answer.
        readHostRegistered();
    });
}

void StatusNotifierItem::readHostRegistered()
{
    QDBusMessage get = watcherCall(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        // Properties.Get wraps its value in a variant, hence the two steps of unpacking below. A
        // plain false is the one clear answer that hides the item.
        const QDBusMessage reply = answer->reply();
        // A watcher that does not say is taken to have a host: it has one wherever it runs.
        const bool host = answer->isError() || reply.arguments().isEmpty()
                          || reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
        setShown(host);
    });
}

// Each outcome of a registration ends here. A first answer with a host emits shownChanged(true),
// then settledChanged; a first answer without one emits only settledChanged; later repeats of the
// same value emit nothing.
void StatusNotifierItem::setShown(bool shown)
{
    // Set before shownChanged goes out, so a handler of that signal already finds settled() true.
    const bool wasSettled = std::exchange(m_settled, true);
    if (shown != m_shown) {
        m_shown = shown;
        emit shownChanged(shown);
    }
    if (!wasSettled)
        emit settledChanged();
}
