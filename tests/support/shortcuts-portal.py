#!/usr/bin/python3
"""A stand-in desktop portal with org.freedesktop.portal.GlobalShortcuts, for tests.

Usage: shortcuts-portal.py [--portal-version=X.Y.Z] VERSION [ID=TRIGGER ...]
VERSION 0 offers no GlobalShortcuts interface (as GNOME before 48 and sway); 1 and 2 are the
documented versions (2 adds ConfigureShortcuts). ID=TRIGGER pairs are what earlier sessions bound.
From portal version 1.19.4 (default 1.16.0, Debian 12's) org.freedesktop.host.portal.Registry is
offered too; as the real portal does, it refuses Register from a connection that already made
another portal call.
Each call is printed on standard output as one JSON line; "ready" once the name is held. Lines on
standard input: "activate ID" emits Activated, "change ID TRIGGER" emits ShortcutsChanged, "quit"
leaves the bus.
"""

import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.GlobalShortcuts"
PROPS = "org.freedesktop.DBus.Properties"
REGISTRY = "org.freedesktop.host.portal.Registry"


def say(**record):
    print(json.dumps(record), flush=True)


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, version, bound):
        super().__init__(bus, PATH)
        self.bus = bus
        self.version = version
        self.bound = dict(bound)  # id -> (description, trigger)
        self.session = None
        self.callers = set()  # connections whose app ID is fixed

    def require(self, minimum=1):
        if self.version < minimum:
            raise dbus.exceptions.DBusException("No such method", name="org.freedesktop.DBus.Error.UnknownMethod")

    def answer(self, sender, options, results):
        token = str(options.get("handle_token", "t"))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)

        def respond():
            request.Response(dbus.UInt32(0), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.idle_add(respond)
        return dbus.ObjectPath(path)

    def entries(self):
        return dbus.Array([dbus.Struct((i, dbus.Dictionary({"description": d, "trigger_description": t}, signature="sv")))
                           for i, (d, t) in sorted(self.bound.items())], signature="(sa{sv})")

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v", sender_keyword="sender")
    def Get(self, interface, name, sender=None):
        self.callers.add(sender)
        if interface != IFACE or self.version == 0 or name != "version":
            raise dbus.exceptions.DBusException("No such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        say(call="Get", name=str(name))
        return dbus.UInt32(self.version)

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != IFACE or self.version == 0:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary({"version": dbus.UInt32(self.version)}, signature="sv")

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.callers.add(sender)
        self.require()
        token = str(options.get("session_handle_token", "s"))
        self.session = "/org/freedesktop/portal/desktop/session/%s/%s" % (sender[1:].replace(".", "_"), token)
        say(call="CreateSession")
        return self.answer(sender, options, {"session_handle": dbus.String(self.session)})

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def ListShortcuts(self, session, options, sender=None):
        self.callers.add(sender)
        self.require()
        say(call="ListShortcuts", session_ok=str(session) == self.session)
        return self.answer(sender, options, {"shortcuts": self.entries()})

    @dbus.service.method(IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        self.callers.add(sender)
        self.require()
        wanted = [{"id": str(i), "description": str(p.get("description", "")),
                   "preferred_trigger": str(p.get("preferred_trigger", ""))} for i, p in shortcuts]
        say(call="BindShortcuts", session_ok=str(session) == self.session, shortcuts=wanted)
        for shortcut in wanted:
            # An earlier binding stays: the desktop decides.
            if shortcut["id"] not in self.bound:
                self.bound[shortcut["id"]] = (shortcut["description"], shortcut["preferred_trigger"])
        return self.answer(sender, options, {"shortcuts": self.entries()})

    @dbus.service.method(IFACE, in_signature="osa{sv}", out_signature="")
    def ConfigureShortcuts(self, session, parent_window, options):
        self.require(2)
        say(call="ConfigureShortcuts", session_ok=str(session) == self.session)

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IFACE, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session, shortcuts):
        pass


class PortalWithRegistry(Portal):
    @dbus.service.method(REGISTRY, in_signature="sa{sv}", out_signature="", sender_keyword="sender")
    def Register(self, app_id, options, sender=None):
        if sender in self.callers:
            say(call="Register", app_id=str(app_id), refused=True)
            raise dbus.exceptions.DBusException("Connection already associated with an application ID",
                                                name="org.freedesktop.portal.Error.Failed")
        self.callers.add(sender)
        say(call="Register", app_id=str(app_id))


def main():
    arguments = sys.argv[1:]
    portal_version = (1, 16, 0)
    if arguments and arguments[0].startswith("--portal-version="):
        portal_version = tuple(int(part) for part in arguments.pop(0).split("=", 1)[1].split("."))
    version = int(arguments[0])
    bound = {}
    for pair in arguments[1:]:
        shortcut_id, trigger = pair.split("=", 1)
        bound[shortcut_id] = ("", trigger)
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = (PortalWithRegistry if portal_version >= (1, 19, 4) else Portal)(bus, version, bound)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()

    pending = [b""]

    def handle(words):
        if words == ["quit"]:
            loop.quit()
            return
        if words[0] == "activate" and portal.session:
            portal.Activated(dbus.ObjectPath(portal.session), words[1], dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))
        elif words[0] == "change" and portal.session:
            description = portal.bound.get(words[1], ("", ""))[0]
            portal.bound[words[1]] = (description, " ".join(words[2:]))
            portal.ShortcutsChanged(dbus.ObjectPath(portal.session), portal.entries())
        say(done=words[0])

    def command(source, condition):
        # Read from the descriptor itself: lines buffered by Python would wait for the next write.
        data = os.read(sys.stdin.fileno(), 65536)
        if not data:
            loop.quit()
            return False
        pending[0] += data
        while b"\n" in pending[0]:
            line, pending[0] = pending[0].split(b"\n", 1)
            words = line.decode().split()
            if words:
                handle(words)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
