#!/usr/bin/python3
"""BlueZ stand-in for the Bluetooth tests: python-dbusmock's bluez5 template on a private bus.

usage: bluez_mock.py BUS_ADDRESS SCENARIO
  SCENARIO: "devices" (an adapter, one paired phone, one nearby speaker), "adapter" (an adapter
  and no device), "off" (an adapter switched off), "none" (BlueZ without an adapter).
Prints "ready" once the scene is set, and runs until its standard input is closed.
"""
import os
import subprocess
import sys
import time

import dbus

addr, scenario = sys.argv[1], sys.argv[2]
env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=addr)
server = subprocess.Popen([sys.executable, "-m", "dbusmock", "--template", "bluez5"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    bus = dbus.bus.BusConnection(addr)
    for _ in range(100):
        if bus.name_has_owner("org.bluez"):
            break
        time.sleep(0.05)
    mock = dbus.Interface(bus.get_object("org.bluez", "/"), "org.bluez.Mock")
    if scenario in ("devices", "adapter", "off"):
        mock.AddAdapter("hci0", "my-pc")
    if scenario == "devices":
        mock.AddDevice("hci0", "00:11:22:33:44:55", "Pixel 8")
        mock.PairDevice("hci0", "00:11:22:33:44:55", 0x5A020C)
        phone = dbus.Interface(bus.get_object("org.bluez", "/org/bluez/hci0/dev_00_11_22_33_44_55"),
                               "org.freedesktop.DBus.Properties")
        phone.Set("org.bluez.Device1", "Class", dbus.UInt32(0x5A020C))  # a smartphone
        mock.AddDevice("hci0", "AA:BB:CC:DD:EE:FF", "Nearby Speaker")
    if scenario == "off":
        props = dbus.Interface(bus.get_object("org.bluez", "/org/bluez/hci0"), "org.freedesktop.DBus.Properties")
        props.Set("org.bluez.Adapter1", "Powered", dbus.Boolean(False))
    try:
        sys.stdout.write("ready\n")
        sys.stdout.flush()
    except BrokenPipeError:
        pass  # the test stopped listening; the scene stays up until stdin closes
    sys.stdin.read()
finally:
    server.terminate()
    server.wait()
