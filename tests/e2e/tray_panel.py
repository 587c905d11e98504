# SPDX-License-Identifier: MIT
"""The stand-in panel of tray_host.py as a program of the desktop user, for
sessions whose bus admits only that user:
  tray_panel.py serve READY_FILE   owns the watcher until terminated
  tray_panel.py click PID LABEL    chooses LABEL in the menu of PID's item,
                                   as a panel that hands over no activation
                                   token delivers a menu choice
Exit status 0 on success, 1 with a message otherwise."""
import os
import signal
import sys

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tray_host  # noqa: E402


def serve(ready_file):
    host = tray_host.TrayHost(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    signal.signal(signal.SIGTERM, lambda *_: (host.stop(), sys.exit(0)))
    open(ready_file, "w").close()
    while True:
        signal.pause()


def item_of(bus, pid):
    watcher = bus.get_object(tray_host.WATCHER_NAME, tray_host.WATCHER_PATH)
    items = watcher.Get(tray_host.WATCHER_NAME, "RegisteredStatusNotifierItems",
                        dbus_interface=tray_host.PROPERTIES)
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    for entry in items:
        name, _, path = str(entry).partition("/")
        owner = daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus")
        if int(owner) == pid:
            return name, "/" + path
    return None


def click(pid, label):
    bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    item = item_of(bus, pid)
    if item is None:
        print("no tray item of process %d" % pid)
        return 1
    # The host's client methods need only a connection.
    host = tray_host.TrayHost.__new__(tray_host.TrayHost)
    host.client = bus
    host.click(item, label)
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2])
    sys.exit(click(int(sys.argv[2]), sys.argv[3]))
