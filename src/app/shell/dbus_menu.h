#pragma once
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>

// One entry of a flat menu as a panel shows it.
struct MenuEntry
{
    int id = 0;
    QString label; // empty: a separator
    bool enabled = true;
    bool checkable = false;
    bool checked = false;

    bool operator==(const MenuEntry &) const = default;
};

// com.canonical.dbusmenu's wire types: an item with its children (recursive, children as variants),
// an item's properties, and an event of a group.
struct DBusMenuLayout
{
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};
struct DBusMenuItemProperties
{
    int id = 0;
    QVariantMap properties;
};
struct DBusMenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
Q_DECLARE_METATYPE(DBusMenuLayout)
Q_DECLARE_METATYPE(DBusMenuItemProperties)
Q_DECLARE_METATYPE(DBusMenuEvent)

QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuLayout &item);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuLayout &item);
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemProperties &item);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemProperties &item);
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuEvent &event);

// The object a DBusMenu is exported on: Qt hands an adaptor's call context to its object, so
// the menu can answer a call with an error.
class DBusMenuHost : public QObject, public QDBusContext
{
    Q_OBJECT
};

// A flat menu exported as com.canonical.dbusmenu on the object it is made on (item 0 is the root).
// The entries are asked for whenever a panel reads the menu, so labels that follow stored
// preferences are never stale.
class DBusMenu : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    using Source = std::function<QList<MenuEntry>()>;
    DBusMenu(DBusMenuHost *object, Source entries);
    static void registerTypes();

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // The entries may have changed: panels that show the menu read it again if they did.
    void refresh();
    // The layout as GetLayout answers it for the root.
    DBusMenuLayout layout();

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayout &layout);
    QList<DBusMenuItemProperties> GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const QList<DBusMenuEvent> &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);
    // A menu entry was clicked.
    void triggered(int id);

private:
    QList<MenuEntry> m_entries;
    Source m_source;
    uint m_revision = 1;
};
