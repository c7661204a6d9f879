#!/usr/bin/python3
"""What a screen reader sees of scrivo, through the accessibility bus (AT-SPI), as Orca reads it.

  screen_reader.py dump                     prints scrivo's showing accessibles (role, name, states)
  screen_reader.py audit DIALOG SECONDS     waits for DIALOG (a key of DIALOGS) and checks it
  screen_reader.py press NAME SECONDS       invokes the action of the showing control NAME
  screen_reader.py focused NAME SECONDS     waits until the control NAME has the keyboard focus

The audit fails on a control that a user can act on (one with an action, or one that takes the
keyboard focus) without a role, with an empty name or with a name that is not one of the dialog's
visible texts, on a visible text of the dialog that no control carries, and on a sentence read as
one label per word. Needs the session's accessibility bus (at-spi-bus-launcher under
dbus-run-session) that scrivo was started in, and the system's Python.
"""
import sys
import time

import pyatspi

# Roles that name no control of their own: containers and decoration.
PLAIN = {pyatspi.ROLE_PANEL, pyatspi.ROLE_FILLER, pyatspi.ROLE_UNKNOWN, pyatspi.ROLE_INVALID,
         pyatspi.ROLE_REDUNDANT_OBJECT}
# Controls whose name comes from the choice they show, not from a fixed text.
SHOWS_VALUE = {pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_ITEM,
               pyatspi.ROLE_SCROLL_BAR}

# Per dialog: a text that identifies it, the names of the controls a user acts on (each must be
# there; with "labels" a control may also be named by one of the dialog's visible labels, as a
# check box is by its caption), and sentences that must read as one text.
DIALOGS = {
    "home": {
        "marker": "Create signing certificate",
        "controls": {"Use Walleto", "Use eID", "Settings", "Use existing certificate",
                     "terms and conditions", "privacy statement"},
        "labels": False,
        "sentences": [
            "By continuing with Walleto or eID, you agree to our terms and conditions and "
            "privacy statement",
            "Use the Use existing certificate button in the bottom right to ignore this step "
            "and use an existing signing certificate",
        ],
    },
    "settings": {
        "marker": "Signing tools integration",
        "controls": {"Done", "Proxy",
                     "Don't show scrivo automatically when signing from signing tools (e.g. "
                     "Adobe Acrobat).",
                     "Enable privacy mode: cached Walleto sessions and related signing "
                     "certificates will be removed after a successful signature or after 15 "
                     "minutes."},
        "labels": True,
        "sentences": [],
    },
    "pin": {
        "marker": "eID PIN",
        "controls": {"eID PIN", "Log in", "Cancel"},
        "labels": False,
        "sentences": [],
    },
    "overview": {
        "marker": "Agree with the general terms and conditions",
        "controls": {"Create signing certificate", "Cancel"},
        "labels": False,
        "sentences": [],
    },
    "step1": {
        "marker": "Step 1. Agree with the general terms and conditions",
        "controls": {"privacy statement", "terms & conditions",
                     "I have read and agree with the privacy statement and terms of use.",
                     "Confirm & continue"},
        "labels": False,
        "sentences": ["Read the privacy statement.", "Read the terms & conditions."],
    },
    "step2": {
        "marker": "Step 2. Confirm your personal info",
        "controls": {"I have reviewed the personal information and confirm that this information "
                     "is correct.",
                     "Confirm & continue"},
        "labels": False,
        "sentences": [],
    },
    "step3": {
        "marker": "Step 3. Sign the user agreement",
        # The agreement's view, named after the document it shows.
        "controls": {"Confirm", "Sign the user agreement"},
        "labels": False,
        "sentences": [],
    },
    "wallet-signing": {
        "marker": "Sign the document with Walleto.",
        "controls": {"Refresh the code", "Cancel"},
        "labels": False,
        "sentences": [],
        "images": {"QR code to scan with the Walleto app"},
    },
    "details": {
        "marker": "2. annex.pdf",
        "controls": {"Done"},
        "labels": False,
        "sentences": [],
    },
    "wallet-agreement": {
        "marker": "Sign the subscriber agreement with Walleto",
        "controls": {"Refresh the code", "Cancel"},
        "labels": False,
        "sentences": [],
        "images": {"QR code to scan with the Walleto app"},
    },
    "wallet": {
        "marker": "Login authentication",
        "controls": {"Refresh the code", "Cancel"},
        "labels": False,
        "sentences": [],
        "images": {"QR code to scan with the Walleto app"},
    },
}


def flat(text):
    """A text as read: wrapped lines joined by single blanks."""
    return " ".join(text.split())


def scrivo():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.name == "scrivo":
                return app
        except Exception:
            pass
    return None


def walk(node, depth=0):
    """Every showing descendant of node, depth first, in reading order."""
    if node is None or depth > 60:
        return
    try:
        states = node.getState()
        if depth > 1 and not states.contains(pyatspi.STATE_SHOWING):
            return
        yield node
        children = list(node)
    except Exception:  # gone while looked at
        return
    for child in children:
        yield from walk(child, depth + 1)


def n_actions(node):
    try:
        return node.queryAction().nActions
    except (NotImplementedError, Exception):
        return 0


def actionable(node):
    """A control a user acts on (or will, once it is enabled): a screen reader reads it either way."""
    return n_actions(node) > 0 or node.getState().contains(pyatspi.STATE_FOCUSABLE)


def describe(node):
    states = node.getState()
    flags = [n for n, s in (("focusable", pyatspi.STATE_FOCUSABLE),
                            ("focused", pyatspi.STATE_FOCUSED),
                            ("enabled", pyatspi.STATE_ENABLED),
                            ("checked", pyatspi.STATE_CHECKED)) if states.contains(s)]
    return "%s %r actions=%d [%s]" % (node.getRoleName(), node.name, n_actions(node),
                                      ",".join(flags))


def active_dialog(marker):
    """The showing dialog of scrivo holding a text equal to marker."""
    app = scrivo()
    if app is None:
        return None
    for window in list(app):
        try:
            if not window.getState().contains(pyatspi.STATE_SHOWING):
                continue
            if any(flat(n.name) == marker for n in walk(window)):
                return window
        except Exception:
            continue
    return None


def wait_for(what, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = what()
        if found is not None:
            return found
        time.sleep(0.2)
    return None


def audit(key, seconds):
    spec = DIALOGS[key]
    window = wait_for(lambda: active_dialog(spec["marker"]), seconds)
    if window is None:
        print("FAIL %s: no dialog showing %r" % (key, spec["marker"]))
        return 1
    time.sleep(0.5)  # the dialog's first layout and focus
    nodes = list(walk(window))
    faults = []
    texts = {flat(n.name) for n in nodes if n.getRole() == pyatspi.ROLE_LABEL and n.name}
    expected = set(spec["controls"]) | (texts if spec["labels"] else set())
    seen = set()
    for node in nodes:
        if not actionable(node) or node is window:
            continue
        role = node.getRole()
        if role in SHOWS_VALUE:
            if not node.name:
                faults.append("no name: " + describe(node))
            continue
        if role in PLAIN:
            faults.append("no role: " + describe(node))
        elif not node.name:
            faults.append("no name: " + describe(node))
        elif flat(node.name) not in expected:
            faults.append("name is no visible text of the dialog: " + describe(node))
        seen.add(flat(node.name))
    for name in sorted(spec["controls"] - seen):
        faults.append("no control named %r" % name)
    for sentence in spec["sentences"]:
        if sentence not in texts:
            faults.append("no text reading %r" % sentence)
        for word in sentence.split():
            if word in texts and word not in expected:
                faults.append("the sentence %r reads word by word (%r)" % (sentence[:30], word))
                break
    for image in spec.get("images", ()):
        if not any(n.getRole() == pyatspi.ROLE_IMAGE and n.name == image for n in nodes):
            faults.append("no image named %r" % image)
    for node in nodes:
        print("  " + describe(node))
    for fault in faults:
        print("FAIL %s: %s" % (key, fault))
    if not faults:
        print("PASS %s: %d controls" % (key, len(seen)))
    return 1 if faults else 0


def find_control(name):
    app = scrivo()
    if app is None:
        return None
    for window in list(app):
        for node in walk(window):
            try:
                if node.name == name and n_actions(node) > 0:
                    return node
            except Exception:
                continue
    return None


def press(name, seconds):
    node = wait_for(lambda: find_control(name), seconds)
    if node is None:
        print("FAIL: no control %r to press" % name)
        return 1
    if not node.queryAction().doAction(0):
        print("FAIL: %r refused its action" % name)
        return 1
    return 0


def focused(name, seconds):
    def check():
        app = scrivo()
        if app is None:
            return None
        for window in list(app):
            for node in walk(window):
                try:
                    if node.getState().contains(pyatspi.STATE_FOCUSED):
                        return node if node.name == name else None
                except Exception:
                    continue
        return None
    if wait_for(check, seconds) is None:
        print("FAIL: %r never had the focus" % name)
        return 1
    return 0


def dump():
    app = scrivo()
    if app is None:
        print("no scrivo on the bus")
        return 1
    for window in list(app):
        for node in walk(window):
            print(describe(node))
    return 0


def main():
    command = sys.argv[1]
    if command == "dump":
        return dump()
    if command == "audit":
        return audit(sys.argv[2], float(sys.argv[3]))
    if command == "press":
        return press(sys.argv[2], float(sys.argv[3]))
    if command == "focused":
        return focused(sys.argv[2], float(sys.argv[3]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
