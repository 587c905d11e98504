# SPDX-License-Identifier: MIT
"""A stand-in for a desktop panel's tray: the StatusNotifierWatcher service
and a dbusmenu client, speaking the same D-Bus protocols a panel speaks."""
import threading

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
PROPERTIES = "org.freedesktop.DBus.Properties"
MENU_IFACE = "com.canonical.dbusmenu"
ITEM_IFACE = "org.kde.StatusNotifierItem"


class _Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, WATCHER_PATH)
        self.items = []  # (bus name, object path)
        self.lock = threading.Lock()

    @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="",
                         sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith("/"):
            entry = (str(sender), str(service))
        else:
            entry = (str(service), "/StatusNotifierItem")
        with self.lock:
            if entry not in self.items:
                self.items.append(entry)
        self.StatusNotifierItemRegistered(entry[0] + entry[1])

    @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER_NAME, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER_NAME, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER_NAME, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _properties(self):
        with self.lock:
            registered = [name + path for name, path in self.items]
        return {
            "RegisteredStatusNotifierItems": dbus.Array(registered, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self._properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._properties()

    def owner_changed(self, name, old, new):
        if new:
            return
        with self.lock:
            gone = [entry for entry in self.items if entry[0] == name]
            self.items = [entry for entry in self.items if entry[0] != name]
        for entry in gone:
            self.StatusNotifierItemUnregistered(entry[0] + entry[1])


class TrayHost:
    """Owns the watcher name on the given bus from a background thread; the
    test thread queries items and drives their menus over its own
    connection."""

    def __init__(self, address):
        dbus.mainloop.glib.threads_init()
        # dbus-python dispatches on the global default context; this thread
        # runs it, the test thread never does.
        self.loop = GLib.MainLoop()
        ready = threading.Event()
        self.address = address
        self.thread = threading.Thread(target=self._serve, args=(ready,), daemon=True)
        self.thread.start()
        if not ready.wait(10):
            raise RuntimeError("tray host did not start")
        self.client = dbus.bus.BusConnection(address)

    def _serve(self, ready):
        mainloop = dbus.mainloop.glib.DBusGMainLoop()
        bus = dbus.bus.BusConnection(self.address, mainloop=mainloop)
        self._bus = bus
        self.watcher = _Watcher(bus)
        bus.add_signal_receiver(self.watcher.owner_changed, "NameOwnerChanged",
                                "org.freedesktop.DBus", "org.freedesktop.DBus",
                                "/org/freedesktop/DBus")
        self._name = dbus.service.BusName(WATCHER_NAME, bus, do_not_queue=True)
        ready.set()
        self.loop.run()

    def stop(self):
        GLib.idle_add(self._release)
        self.thread.join(5)
        self.client.close()

    def _release(self):
        self._name = None  # releases the watcher name while the bus is open
        self._bus.close()
        self.loop.quit()
        return False

    def items(self):
        with self.watcher.lock:
            return list(self.watcher.items)

    def menu_path(self, item):
        name, path = item
        obj = self.client.get_object(name, path)
        menu = obj.Get(ITEM_IFACE, "Menu", dbus_interface=PROPERTIES)
        return str(menu)

    def icon_info(self, item):
        name, path = item
        obj = self.client.get_object(name, path)
        props = obj.GetAll(ITEM_IFACE, dbus_interface=PROPERTIES)
        return {str(k): v for k, v in props.items()}

    def menu_items(self, item):
        """[(id, label, properties)] of the item's top-level menu entries."""
        name, _ = item
        menu = self.client.get_object(name, self.menu_path(item))
        _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                   dbus_interface=MENU_IFACE)
        entries = []
        for child in layout[2]:
            child_id, props, _ = child
            props = {str(k): v for k, v in props.items()}
            entries.append((int(child_id), str(props.get("label", "")), props))
        return entries

    def item_of(self, pid):
        """The registered item owned by process `pid`, or None."""
        bus = self.client.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        for name, path in self.items():
            try:
                owner = bus.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus")
            except dbus.exceptions.DBusException:
                continue
            if int(owner) == pid:
                return (name, path)
        return None

    def click(self, item, label):
        """Activates the menu entry with `label`, as a panel does."""
        name, _ = item
        for child_id, child_label, _ in self.menu_items(item):
            if child_label.replace("_", "") == label:
                menu = self.client.get_object(name, self.menu_path(item))
                try:
                    menu.Event(child_id, "clicked", dbus.String("", variant_level=1),
                               dbus.UInt32(0), dbus_interface=MENU_IFACE)
                except dbus.exceptions.DBusException as error:
                    # "Quit" may end the program before it answers.
                    if error.get_dbus_name() not in ("org.freedesktop.DBus.Error.NoReply",
                                                     "org.freedesktop.DBus.Error.ServiceUnknown"):
                        raise
                return
        raise AssertionError("no menu entry " + label)
