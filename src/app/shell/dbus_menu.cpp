/*
 * Serves a flat menu to panels over D-Bus. GetLayout(), GetGroupProperties() and GetProperty()
 * read through layout(), which first calls refresh() to ask m_source again and, on a difference,
 * raises m_revision and announces it. Clicks travel the other way, from Event() to the triggered()
 * signal. registerTypes() has to run before the structures cross the bus, as QtDBus cannot marshal
 * unregistered types. m_entries is the shared copy: reads renew it, and clicks are checked against
 * it as it stands.
 */
#include "dbus_menu.h"

#include <QDBusMetaType>
#include <QTimer>

QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuLayout &item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    // The element type is named up front so that an item without children still sends a correctly
    // typed empty array.
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayout &child : item.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuLayout &item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.beginArray();
    item.children.clear();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        item.children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemProperties &item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemProperties &item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuEvent &event)
{
    arg.beginStructure();
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuEvent &event)
{
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

namespace {
QVariantMap propertiesOf(const MenuEntry &entry)
{
    // An entry without a label yields only the type, so its enabled and checked flags do not reach
    // the panel.
    if (entry.label.isEmpty())
        return {{QStringLiteral("type"), QStringLiteral("separator")}};
    QVariantMap p{{QStringLiteral("label"), entry.label}, {QStringLiteral("enabled"), entry.enabled}};
    if (entry.checkable) {
        p.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
        p.insert(QStringLiteral("toggle-state"), entry.checked ? 1 : 0);
    }
    return p;
}

QVariantMap only(const QVariantMap &properties, const QStringList &names)
{
    // An empty list of names asks for all properties; names the item lacks are left out without an
    // error.
    if (names.isEmpty())
        return properties;
    QVariantMap kept;
    for (const QString &name : names)
        if (properties.contains(name))
            kept.insert(name, properties.value(name));
    return kept;
}
}

DBusMenu::DBusMenu(DBusMenuHost *object, Source entries) : QDBusAbstractAdaptor(object), m_source(std::move(entries))
{
    // Taken at once so that refresh() has something to compare with: unchanged entries keep
    // revision 1 and send no signal.
    m_entries = m_source();
}

void DBusMenu::registerTypes()
{
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<QList<DBusMenuEvent>>();
}

void DBusMenu::refresh()
{
    QList<MenuEntry> entries = m_source();
    if (entries == m_entries)
        return;
    m_entries = std::move(entries);
    emit LayoutUpdated(++m_revision, 0);
}

DBusMenuLayout DBusMenu::layout()
{
    refresh();
    DBusMenuLayout root{0, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}, {}};
    for (const MenuEntry &entry : std::as_const(m_entries))
        root.children.append({entry.id, propertiesOf(entry), {}});
    return root;
}

// The entries have no children, so recursionDepth matters only for the root: 0 drops the entries,
// while 1 or -1 returns them all. An id that matches no entry gets an item with that id and
// nothing in it.
uint DBusMenu::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayout &out)
{
    DBusMenuLayout root = layout();
    for (DBusMenuLayout &child : root.children)
        child.properties = only(child.properties, propertyNames);
    if (parentId == 0) {
        if (recursionDepth == 0)
            root.children.clear();
        out = root;
    } else {
        out = {parentId, {}, {}};
        for (const DBusMenuLayout &child : std::as_const(root.children))
            if (child.id == parentId)
                out = child;
    }
    // Read after layout(), which may have raised it, so the number belongs to the layout returned.
    return m_revision;
}

QList<DBusMenuItemProperties> DBusMenu::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    // The root itself is not among the children searched, so its own properties are not reported
    // here.
    const DBusMenuLayout root = layout();
    QList<DBusMenuItemProperties> found;
    for (const DBusMenuLayout &child : root.children)
        if (ids.isEmpty() || ids.contains(child.id))
            found.append({child.id, only(child.properties, propertyNames)});
    return found;
}

QDBusVariant DBusMenu::GetProperty(int id, const QString &name)
{
    for (const DBusMenuLayout &child : layout().children)
        if (child.id == id && child.properties.contains(name))
            return QDBusVariant(child.properties.value(name));
    // An unknown item or property is an error at once: an empty variant cannot be sent, and the
    // caller would wait for its time-out.
    if (const auto *host = static_cast<DBusMenuHost *>(parent()); host->calledFromDBus())
        host->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no property '%1' on item %2").arg(name).arg(id));
    return QDBusVariant(QString());
}

void DBusMenu::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    if (eventId != QLatin1String("clicked"))
        return;
    // A click is checked against the entries as last read, without a refresh; a separator, a
    // disabled entry or an unknown id is ignored.
    for (const MenuEntry &entry : std::as_const(m_entries))
        if (entry.id == id && entry.enabled && !entry.label.isEmpty())
            // after the reply: the action may end the run
            QTimer::singleShot(0, this, [this, id] { emit triggered(id); });
}

QList<int> DBusMenu::EventGroup(const QList<DBusMenuEvent> &events)
{
    for (const DBusMenuEvent &event : events)
        Event(event.id, event.eventId, event.data, event.timestamp);
    return {};
}

// Tells by the revision whether asking the source again changed the entries: 4 before and 5 after
// gives true. The id is ignored because the menu has one level.
bool DBusMenu::AboutToShow(int)
{
    const uint before = m_revision;
    refresh();
    return m_revision != before;
}

QList<int> DBusMenu::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    idErrors.clear();
    // One menu stands behind all the ids, so either the whole list needs a new read or none of it
    // does.
    return AboutToShow(0) ? ids : QList<int>();
}
