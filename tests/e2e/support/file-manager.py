#!/usr/bin/python3
"""A stand-in for the desktop's file manager on a private session bus.

Owns org.freedesktop.FileManager1 on the bus at argv[1] and appends each address it is asked to
show to the file argv[2], a line each; prints "ready" once the name is its own.
"""
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""


def main() -> None:
    address, shown = sys.argv[1], sys.argv[2]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def called(_bus, _sender, _path, _interface, method, parameters, invocation):
        uris, _startup = parameters.unpack()
        with open(shown, "a", encoding="utf-8") as out:
            for uri in uris:
                out.write(f"{method} {uri}\n")
        invocation.return_value(None)

    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object("/org/freedesktop/FileManager1", node.interfaces[0], called)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", ("org.freedesktop.FileManager1", 4)), GLib.VariantType("(u)"),
                          Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit("the file manager's name is taken")
    print("ready", flush=True)
    GLib.MainLoop().run()


main()
