"""Stands in for a desktop's panel on the test's session bus: a StatusNotifierWatcher that is
also its host (written to the StatusNotifierItem specification), and/or a notification service
(org.freedesktop.Notifications) that records every notification. Prints one JSON line per event
on standard output: {"event": "registered", "service": ...}, {"event": "notify", ...}."""
import argparse
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>"""


def say(**event):
    print(json.dumps(event, ensure_ascii=False), flush=True)


class Watcher:
    def __init__(self):
        self.items = {}  # full item name -> the bus name whose going away unregisters it
        self.connection = None

    def on_bus(self, connection, name):
        self.connection = connection
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        connection.register_object("/StatusNotifierWatcher", info, self.call, self.get_property, None)
        connection.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                    "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, self.owner_changed)

    def call(self, connection, sender, path, interface, method, args, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = args.unpack()
            # A path names an object of the caller; a bus name, the item's own service.
            if service.startswith("/"):
                item, owner = sender + service, sender
            else:
                item, owner = service + "/StatusNotifierItem", service
            self.items[item] = owner
            connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                   "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
            say(event="registered", service=item, sender=sender)
        invocation.return_value(None)

    def get_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def owner_changed(self, connection, sender, path, interface, signal, args):
        name, _old, new = args.unpack()
        if new:
            return
        for item, owner in list(self.items.items()):
            if owner == name:
                del self.items[item]
                connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                       "StatusNotifierItemUnregistered", GLib.Variant("(s)", (item,)))
                say(event="unregistered", service=item)


class Notifications:
    def __init__(self):
        self.next_id = 1

    def on_bus(self, connection, name):
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
        connection.register_object("/org/freedesktop/Notifications", info, self.call, None, None)

    def call(self, connection, sender, path, interface, method, args, invocation):
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = args.unpack()
            say(event="notify", app_name=app, app_icon=icon, summary=summary, body=body,
                hints={k: str(v) for k, v in hints.items()})
            invocation.return_value(GLib.Variant("(u)", (self.next_id,)))
            self.next_id += 1
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "test", "1", "1.2")))
        else:
            invocation.return_value(None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--watcher", action="store_true")
    parser.add_argument("--notifications", action="store_true")
    options = parser.parse_args()
    owned = []

    def own(name, service):
        def acquired(connection, name):
            say(event="owned", name=name)

        def lost(connection, name):
            say(event="lost", name=name)
            sys.exit(1)

        owned.append(Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE,
                                      service.on_bus, acquired, lost))

    if options.watcher:
        own("org.kde.StatusNotifierWatcher", Watcher())
    if options.notifications:
        own("org.freedesktop.Notifications", Notifications())
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
