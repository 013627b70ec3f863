#!/usr/bin/python3
"""Prints, as JSON, the accessibility tree that a screen reader reads from the
application whose process id is the first argument: each node's role, name,
description, states and children, as AT-SPI gives them. Prints null while no
such application is registered. Nodes that go away during the walk are left
out. Runs with the system's Python, where the AT-SPI bindings are."""
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

# The states the tests read; the rest would only make the output long.
STATES = {'checked', 'pressed', 'focused', 'modal', 'expanded', 'selected', 'showing'}


def node(accessible):
    try:
        out = {
            'role': accessible.get_role_name(),
            'name': accessible.get_name() or '',
            'description': accessible.get_description() or '',
            'states': sorted(s.value_nick for s in accessible.get_state_set().get_states() if s.value_nick in STATES),
            # the ARIA role the page gave, where it gave one ('switch', 'group')
            'ariaRole': (accessible.get_attributes() or {}).get('xml-roles', ''),
        }
        count = accessible.get_child_count()
    except gi.repository.GLib.Error:
        return None
    children = []
    for i in range(count):
        try:
            child = accessible.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        walked = node(child) if child is not None else None
        if walked is not None:
            children.append(walked)
    out['children'] = children
    return out


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                print(json.dumps(node(app)))
                return
        except gi.repository.GLib.Error:
            continue
    print('null')


main()
