"""Owns the name org.a11y.Bus on the session bus for an accessibility bus that
runs already, as at-spi-bus-launcher does for the bus it starts: GetAddress
answers ADDRESS, and org.a11y.Status says that accessibility is on. Prints
"owned" once the name is its own; runs until terminated, or until it loses
the name (SIGTERM ends it).

    a11yname.py ADDRESS

The Wayland journeys use it to hand the same accessibility bus to each program
they start, each time after the program has come up (tests/e2e/accessibility.py).
"""

import sys

from gi.repository import Gio, GLib

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""<node>
  <interface name="org.a11y.Bus">
    <method name="GetAddress"><arg type="s" direction="out"/></method>
  </interface>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="read"/>
    <property name="ScreenReaderEnabled" type="b" access="read"/>
  </interface>
</node>""").interfaces


def main():
    address = sys.argv[1]
    loop = GLib.MainLoop()

    def method_call(connection, sender, path, interface, method, parameters, invocation):
        invocation.return_value(GLib.Variant("(s)", (address,)))

    def get_property(connection, sender, path, interface, name):
        return GLib.Variant("b", True)

    def bus_acquired(connection, name):
        for interface in INTERFACES:
            connection.register_object("/org/a11y/bus", interface, method_call, get_property, None)

    def name_acquired(connection, name):
        print("owned", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE,
                     bus_acquired, name_acquired, lambda connection, name: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
