#!/usr/bin/python3
"""A window of a running program as a screen reader meets it, through AT-SPI.

    atspi.py APP WINDOW dump             every object: depth, role, name, states (one per line)
    atspi.py APP WINDOW texts            the names of every object that a screen reader reads
    atspi.py APP WINDOW press NAME       the accessible Press action of the button named NAME
    atspi.py APP WINDOW buttons          each button's name and whether it answers Press

APP is the program's accessible name (its executable's name for Qt), WINDOW the window's title.
Exit status 0 on success, 1 when the window or the object is not there, 2 on wrong usage. The
accessibility bus must run (at-spi-bus-launcher) and the program must have registered with it.
"""
import sys
import time

import pyatspi

BUTTON_ROLES = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_RADIO_BUTTON,
                pyatspi.ROLE_CHECK_BOX)


def find_window(app_name, title, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            # Qt names the application as it names itself ("Glimra").
            if app is None or app.name.lower() != app_name.lower():
                continue
            for window in app:
                if window is not None and window.name == title:
                    return window
        time.sleep(0.2)
    return None


def walk(node, depth=0):
    yield depth, node
    for child in node:
        if child is not None:
            yield from walk(child, depth + 1)


def states(node):
    names = []
    state_set = node.getState()
    for state in (pyatspi.STATE_FOCUSED, pyatspi.STATE_SELECTED, pyatspi.STATE_ENABLED, pyatspi.STATE_SHOWING,
                  pyatspi.STATE_FOCUSABLE):
        if state_set.contains(state):
            names.append(pyatspi.stateToString(state))
    return names


def press_action(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return None
    for index in range(action.nActions):
        if action.getName(index) in ("press", "Press", "click"):
            return action, index
    return None


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    app_name, title, command = argv[1], argv[2], argv[3]
    window = find_window(app_name, title)
    if window is None:
        print(f"atspi: no window {title!r} of {app_name!r}", file=sys.stderr)
        return 1
    if command == "dump":
        for depth, node in walk(window):
            print(f"{depth}|{node.getRoleName()}|{node.name}|{','.join(states(node))}")
        return 0
    if command == "texts":
        for _, node in walk(window):
            if node.name and node.getState().contains(pyatspi.STATE_SHOWING):
                print(node.name)
        return 0
    if command == "buttons":
        for _, node in walk(window):
            if node.getRole() in BUTTON_ROLES and node.getState().contains(pyatspi.STATE_SHOWING):
                print(f"{node.name}|{'press' if press_action(node) else 'no-press'}")
        return 0
    if command == "press" and len(argv) == 5:
        for _, node in walk(window):
            if node.getRole() in BUTTON_ROLES and node.name == argv[4] and \
                    node.getState().contains(pyatspi.STATE_SHOWING):
                found = press_action(node)
                if found is None:
                    print(f"atspi: {argv[4]!r} has no Press action", file=sys.stderr)
                    return 1
                action, index = found
                return 0 if action.doAction(index) else 1
        print(f"atspi: no button {argv[4]!r}", file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
