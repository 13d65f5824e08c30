"""Reads what the desktop's accessibility bus (AT-SPI) tells a screen reader of the programs shown.

Usage: accessible-tree.py               starts the bus and its registry, so programs started
                                        afterwards register with it
       accessible-tree.py WINDOW-NAME   prints, as JSON, [role, name] of every element inside the
                                        window of that name ([] while no such window is shown)
Uses gdbus (libglib2.0-bin) and at-spi2-core on the session bus of the caller.
"""
import json
import re
import subprocess
import sys

CHILD = re.compile(r"\('([^']*)', (?:objectpath )?'([^']*)'\)")
STRING = re.compile(r"'((?:[^'\\]|\\.)*)'")


def call(bus, destination, path, method, *args):
    command = ['gdbus', 'call', *bus, '-d', destination, '-o', path, '-m', method, *args]
    return subprocess.run(command, capture_output=True, text=True, timeout=10, check=True).stdout


def accessibility_bus():
    answer = call(['--session'], 'org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus.GetAddress')
    return ['--address', STRING.search(answer).group(1)]


def children(bus, node):
    return CHILD.findall(call(bus, *node, 'org.a11y.atspi.Accessible.GetChildren'))


def described(bus, node):
    role = STRING.search(call(bus, *node, 'org.a11y.atspi.Accessible.GetRoleName')).group(1)
    name = call(bus, *node, 'org.freedesktop.DBus.Properties.Get', 'org.a11y.atspi.Accessible', 'Name')
    found = STRING.search(name)
    return [role, found.group(1) if found else '']


def below(bus, node):
    found = []
    for child in children(bus, node):
        found.append(described(bus, child))
        found.extend(below(bus, child))
    return found


def main(arguments):
    bus = accessibility_bus()
    programs = children(bus, ('org.a11y.atspi.Registry', '/org/a11y/atspi/accessible/root'))
    if not arguments:
        return 0
    for program in programs:
        for window in children(bus, program):
            if described(bus, window)[1] == arguments[0]:
                print(json.dumps(below(bus, window), ensure_ascii=False))
                return 0
    print('[]')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
