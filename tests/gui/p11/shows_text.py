#!/usr/bin/python3
"""Waits until a program on the accessibility bus shows a text: shows_text.py TEXT SECONDS.

Exits 0 once an accessible object named TEXT is showing on the screen in any application,
1 when none did within SECONDS. Needs the accessibility bus of the session (at-spi-bus-launcher
under dbus-run-session) that the program was started in, and the system's Python, which has
the accessibility bindings.
"""
import sys
import time

import pyatspi


def showing(node, text, depth=0):
    if node is None or depth > 80:
        return False
    try:
        if node.name == text and node.getState().contains(pyatspi.STATE_SHOWING):
            return True
        return any(showing(child, text, depth + 1) for child in node)
    except Exception:  # an object that went away while it was looked at
        return False


def main():
    text, seconds = sys.argv[1], float(sys.argv[2])
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        if any(showing(app, text) for app in desktop):
            return 0
        time.sleep(0.3)
    return 1


if __name__ == "__main__":
    sys.exit(main())
