#!/usr/bin/python3
# Stand-ins for a slow Secret Service (org.freedesktop.secrets) and a slow settings portal
# (org.freedesktop.portal.Settings, at org.freedesktop.portal.Desktop), both on the first bus, and
# a slow logind (org.freedesktop.login1, on the second) for bench/main-thread-stalls. Every method
# answers after the delay, as a service that is busy or waits on a prompt would; calls do not queue
# behind one another. The keyring is empty and unlocked; logind reports an open lid; the portal
# prefers dark and flips its colour scheme every few seconds (SettingChanged), so whoever follows it
# redraws.
#   slow-services.py SESSION-BUS-ADDRESS SYSTEM-BUS-ADDRESS DELAY-SECONDS
# Prints "ready" once both names are owned, and each call it answers as "answered <member>".
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
session_address, system_address, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
delay_ms = int(delay * 1000)

SECRETS = "org.freedesktop.Secret.Service"
SESSION = "org.freedesktop.Secret.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"
LOGIN = "org.freedesktop.login1.Manager"
PORTAL = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"
SCHEME_FLIP_SECONDS = 7


def later(member, answer, *values):
    def send():
        answer(*values)
        print("answered", member, flush=True)
        return False
    GLib.timeout_add(delay_ms, send)


def refuse_later(member, error, name, text):
    later(member, error, dbus.DBusException(text, name=name))


class SecretService(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/secrets")
        self.sessions = []

    @dbus.service.method(SECRETS, in_signature="sv", out_signature="vo", async_callbacks=("ok", "fail"))
    def OpenSession(self, algorithm, argument, ok, fail):
        if algorithm != "plain":
            return refuse_later("OpenSession", fail, "org.freedesktop.DBus.Error.NotSupported",
                                "Only the plain algorithm is offered.")
        path = "/org/freedesktop/secrets/session/%d" % (len(self.sessions) + 1)
        self.sessions.append(SecretSession(self.connection, path))
        later("OpenSession", ok, dbus.String("", variant_level=1), dbus.ObjectPath(path))

    @dbus.service.method(SECRETS, in_signature="a{ss}", out_signature="aoao", async_callbacks=("ok", "fail"))
    def SearchItems(self, attributes, ok, fail):
        later("SearchItems", ok, dbus.Array([], signature="o"), dbus.Array([], signature="o"))

    @dbus.service.method(SECRETS, in_signature="ao", out_signature="aoo", async_callbacks=("ok", "fail"))
    def Unlock(self, objects, ok, fail):
        later("Unlock", ok, dbus.Array(objects, signature="o"), dbus.ObjectPath("/"))

    @dbus.service.method(SECRETS, in_signature="ao", out_signature="aoo", async_callbacks=("ok", "fail"))
    def Lock(self, objects, ok, fail):
        later("Lock", ok, dbus.Array(objects, signature="o"), dbus.ObjectPath("/"))

    @dbus.service.method(SECRETS, in_signature="aoo", out_signature="a{o(oayays)}", async_callbacks=("ok", "fail"))
    def GetSecrets(self, items, session, ok, fail):
        later("GetSecrets", ok, dbus.Dictionary({}, signature="o(oayays)"))

    @dbus.service.method(SECRETS, in_signature="s", out_signature="o", async_callbacks=("ok", "fail"))
    def ReadAlias(self, name, ok, fail):
        later("ReadAlias", ok, dbus.ObjectPath("/"))

    @dbus.service.method(SECRETS, in_signature="a{sv}s", out_signature="oo", async_callbacks=("ok", "fail"))
    def CreateCollection(self, properties, alias, ok, fail):
        refuse_later("CreateCollection", fail, "org.freedesktop.DBus.Error.NotSupported",
                     "This stand-in keeps no collections.")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v", async_callbacks=("ok", "fail"))
    def Get(self, interface, name, ok, fail):
        later("Get " + name, ok, dbus.Array([], signature="o", variant_level=1))

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}", async_callbacks=("ok", "fail"))
    def GetAll(self, interface, ok, fail):
        later("GetAll", ok, dbus.Dictionary({"Collections": dbus.Array([], signature="o")}, signature="sv"))


class SecretSession(dbus.service.Object):
    @dbus.service.method(SESSION, in_signature="", out_signature="", async_callbacks=("ok", "fail"))
    def Close(self, ok, fail):
        later("Close", ok)


class Logind(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")
        self.inhibitors = []
        self.properties = {
            "LidClosed": dbus.Boolean(False),
            "HandleLidSwitch": dbus.String("suspend"),
            "HandleLidSwitchExternalPower": dbus.String("suspend"),
            "HandleLidSwitchDocked": dbus.String("ignore"),
        }

    @dbus.service.method(LOGIN, in_signature="ssss", out_signature="h", async_callbacks=("ok", "fail"))
    def Inhibit(self, what, who, why, mode, ok, fail):
        kept, handed = os.pipe()
        self.inhibitors.append(kept)
        fd = dbus.types.UnixFd(handed)
        os.close(handed)
        later("Inhibit", ok, fd)

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v", async_callbacks=("ok", "fail"))
    def Get(self, interface, name, ok, fail):
        if name not in self.properties:
            return refuse_later("Get " + name, fail, "org.freedesktop.DBus.Error.UnknownProperty",
                                "No property " + name + ".")
        value = self.properties[name]
        later("Get " + name, ok, type(value)(value, variant_level=1))

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}", async_callbacks=("ok", "fail"))
    def GetAll(self, interface, ok, fail):
        later("GetAll", ok, dbus.Dictionary(self.properties, signature="sv"))


class SettingsPortal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.scheme = 1  # prefer dark
        GLib.timeout_add_seconds(SCHEME_FLIP_SECONDS, self.flip)

    def value(self, namespace, key):
        if namespace == APPEARANCE and key == "color-scheme":
            return dbus.UInt32(self.scheme)
        return None

    def flip(self):
        self.scheme = 2 if self.scheme == 1 else 1
        self.SettingChanged(APPEARANCE, "color-scheme", dbus.UInt32(self.scheme, variant_level=1))
        print("changed color-scheme", flush=True)
        return True

    @dbus.service.signal(PORTAL, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    def answer(self, member, namespace, key, ok, fail, depth):
        value = self.value(namespace, key)
        if value is None:
            return refuse_later(member, fail, "org.freedesktop.portal.Error.NotFound",
                                "Requested setting not found.")
        # Read wraps the value in one variant more than ReadOne.
        later(member, ok, dbus.UInt32(value, variant_level=depth))

    @dbus.service.method(PORTAL, in_signature="ss", out_signature="v", async_callbacks=("ok", "fail"))
    def ReadOne(self, namespace, key, ok, fail):
        self.answer("ReadOne", namespace, key, ok, fail, 1)

    @dbus.service.method(PORTAL, in_signature="ss", out_signature="v", async_callbacks=("ok", "fail"))
    def Read(self, namespace, key, ok, fail):
        self.answer("Read", namespace, key, ok, fail, 2)

    @dbus.service.method(PORTAL, in_signature="as", out_signature="a{sa{sv}}", async_callbacks=("ok", "fail"))
    def ReadAll(self, namespaces, ok, fail):
        later("ReadAll", ok, dbus.Dictionary({APPEARANCE: dbus.Dictionary(
            {"color-scheme": dbus.UInt32(self.scheme)}, signature="sv")}, signature="sa{sv}"))

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v", async_callbacks=("ok", "fail"))
    def Get(self, interface, name, ok, fail):
        later("Get " + name, ok, dbus.UInt32(2, variant_level=1))


session = dbus.bus.BusConnection(session_address)
system = dbus.bus.BusConnection(system_address)
secrets = SecretService(session)
secrets_name = dbus.service.BusName("org.freedesktop.secrets", bus=session)
portal = SettingsPortal(session)
portal_name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus=session)
logind = Logind(system)
logind_name = dbus.service.BusName("org.freedesktop.login1", bus=system)
print("ready", flush=True)
GLib.MainLoop().run()
