#pragma once
#include "dbus_menu.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QImage>
#include <QObject>

class QDBusServiceWatcher;

// org.kde.StatusNotifierItem's wire types: an icon in one size (ARGB32, network byte order) and
// the tooltip.
struct SniPixmap
{
    int width = 0;
    int height = 0;
    QByteArray argb;

    static SniPixmap fromImage(const QImage &image);
};
using SniPixmaps = QList<SniPixmap>;
struct SniToolTip
{
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)

QDBusArgument &operator<<(QDBusArgument &arg, const SniPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &arg, SniPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &tip);
const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &tip);

// What the item shows.
struct SniLook
{
    QString iconName;
    SniPixmaps icon;
    QString toolTipTitle;
    QString toolTipText;
    QString status = QStringLiteral("Active"); // or "NeedsAttention"
};

class StatusNotifierItem;

// The item's D-Bus face (org.kde.StatusNotifierItem); the item behind it decides.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(SniPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    // object: the exported object the adaptor belongs to.
    StatusNotifierItemAdaptor(QObject *object, StatusNotifierItem *item);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const;
    QString status() const;
    int windowId() const { return 0; }
    QString iconThemePath() const;
    QString iconName() const;
    SniPixmaps iconPixmap() const;
    QString none() const { return {}; }
    SniPixmaps noPixmaps() const { return {}; }
    SniToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const;

public slots:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    StatusNotifierItem *m_item;
};

// A tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu, over the session bus.
// It registers with whatever owns org.kde.StatusNotifierWatcher, also when that appears later (a
// panel that starts after the client) or starts anew; with none, nothing is shown and nothing
// fails.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
public:
    struct Identity
    {
        QString id;
        QString title;
        QString iconThemePath;
    };
    StatusNotifierItem(const Identity &identity, DBusMenu::Source menu, QDBusConnection bus = QDBusConnection::sessionBus(),
                       QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // Exports the item and its menu and registers with a watcher, now or once one appears.
    void start();
    void setLook(const SniLook &look);
    const SniLook &look() const { return m_look; }
    const Identity &identity() const { return m_identity; }
    DBusMenu &menu() { return *m_menu; }
    // A watcher that has a host to show items knows the item.
    bool shown() const { return m_shown; }
    // Whether the first attempt to register has been answered.
    bool settled() const { return m_settled; }

    static constexpr char kMenuPath[] = "/MenuBar";

signals:
    void activated();
    void shownChanged(bool shown);
    // The first attempt to register has been answered (shown() tells how).
    void settledChanged();

private slots:
    void onHostsChanged();

private:
    void registerWithWatcher();
    void readHostRegistered();
    void setShown(bool shown);

    Identity m_identity;
    QDBusConnection m_bus;
    QString m_serviceName;
    QObject m_itemObject;
    DBusMenuHost m_menuObject;
    StatusNotifierItemAdaptor *m_adaptor;
    DBusMenu *m_menu;
    QDBusServiceWatcher *m_watcher = nullptr;
    SniLook m_look;
    bool m_shown = false;
    bool m_settled = false;
};
