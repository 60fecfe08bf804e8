#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Plays NetworkManager's side for the benchmark: five mobile broadband
profiles on the stand-in NetworkManager (python3-dbusmock) that come up and
go down on their own, with byte counters that grow while a link is up.

    drive_links.py SYSROOT SECONDS

DBUS_SYSTEM_BUS_ADDRESS names the private bus the stand-in is on."""

import os
import sys
import time

import dbus

NM = 'org.freedesktop.NetworkManager'
MOCK = 'org.freedesktop.DBus.Mock'
ACTIVE = 'org.freedesktop.NetworkManager.Connection.Active'
DEVICE = 'org.freedesktop.NetworkManager.Device'

root, seconds = sys.argv[1], float(sys.argv[2])
bus = dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_ADDRESS'])
mock = dbus.Interface(bus.get_object(NM, '/org/freedesktop'), MOCK)
settings = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager/Settings'),
                          'org.freedesktop.NetworkManager.Settings')

links = []
for i in range(5):
    iface = f'wwan{i}'
    device = mock.AddEthernetDevice(f'modem{i}', iface, 30)
    mock.SetProperty(device, DEVICE, 'IpInterface', dbus.String(iface, variant_level=1))
    profile = settings.AddConnection({'connection': {
        'uuid': f'00000000-0000-4000-8000-00000000000{i}', 'id': f'Modem {i + 1}', 'type': 'gsm'}})
    stats = f'{root}/sys/class/net/{iface}/statistics'
    os.makedirs(stats, exist_ok=True)
    links.append({'device': device, 'profile': profile, 'stats': stats, 'active': None,
                  'every': 40 + 10 * i, 'hold': 15 + 5 * i, 'rx': 0, 'tx': 0,
                  'in': 5000 * (i + 1), 'out': 600 * (i + 1), 'next': 5 + 3 * i, 'up': None})


def write(link):
    for name, value in (('rx_bytes', link['rx']), ('tx_bytes', link['tx'])):
        with open(f"{link['stats']}/{name}", 'w') as f:
            f.write(f'{value}\n')


start = time.monotonic()
count = 0
while time.monotonic() - start < seconds:
    now = time.monotonic() - start
    for n, link in enumerate(links):
        if link['active'] is None and now >= link['next']:
            count += 1
            link['active'] = mock.AddActiveConnection([link['device']], link['profile'], '/',
                                                      f'c{count}', dbus.UInt32(1))
            link['up'] = now + 2
        elif link['active'] and link['up'] is not None and now >= link['up']:
            mock.SetProperty(link['active'], ACTIVE, 'State', dbus.UInt32(2, variant_level=1))
            link['up'] = None
            link['down'] = now + link['hold']
        elif link['active'] and link['up'] is None:
            link['rx'] += link['in']
            link['tx'] += link['out']
            write(link)
            if now >= link['down']:
                mock.SetProperty(link['active'], ACTIVE, 'State', dbus.UInt32(3, variant_level=1))
                mock.RemoveActiveConnection(link['device'], link['active'])
                link['active'] = None
                link['next'] = now + link['every']
    time.sleep(1)
print(f'{count} connections', flush=True)
