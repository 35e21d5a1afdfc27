#!/usr/bin/python3
"""Drives the windows of a running Talmo over the accessibility bus.

Each argument is one step, run in order; a step waits (up to the bound given
by TALMO_DRIVE_WAIT_S, 60 s) for what it acts on:
  press:NAME        presses the button (or tool button) called NAME
  fill:NAME=TEXT    types TEXT into the edit whose label is NAME
  window:TITLE      waits for a window of that title
Exits 0 when every step was done, 1 with the reason on standard error.
"""

import os
import sys
import time

import pyatspi
from gi.repository import GLib

WAIT_S = float(os.environ.get("TALMO_DRIVE_WAIT_S", "60"))
BUTTONS = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON}
EDITS = {pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY}
WINDOWS = {pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_WINDOW}


def application(name="Talmo"):
    """The running application called NAME on the bus, else None."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except GLib.GError:
        return False


def find(predicate):
    """The first showing element of Talmo's windows that fits, else None."""
    app = application()
    if app is None:
        return None
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is None or not showing(window):
            continue
        if predicate(window):
            return window
        found = pyatspi.findDescendant(window, lambda a: showing(a) and predicate(a))
        if found is not None:
            return found
    return None


def labelled(acc, name):
    if acc.name == name:
        return True
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for t in range(relation.getNTargets()):
                if relation.getTarget(t).name == name:
                    return True
    return False


def wait_for(what, predicate):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        try:
            acc = find(predicate)
        except GLib.GError:
            acc = None
        if acc is not None:
            return acc
        time.sleep(0.2)
    sys.exit("not found within %.0f s: %s" % (WAIT_S, what))


def press(name):
    button = wait_for("button " + name, lambda a: a.getRole() in BUTTONS and a.name == name)
    try:
        button.queryAction().doAction(0)
    except GLib.GError:
        # A press that opens a modal dialog gets no reply: the dialog is up.
        pass


def fill(name, text):
    edit = wait_for("edit " + name, lambda a: a.getRole() in EDITS and labelled(a, name))
    edit.queryEditableText().setTextContents(text)


def main(steps):
    for step in steps:
        kind, _, arg = step.partition(":")
        if kind == "press":
            press(arg)
        elif kind == "fill":
            name, _, text = arg.partition("=")
            fill(name, text)
        elif kind == "window":
            wait_for("window " + arg, lambda a: a.getRole() in WINDOWS and a.name == arg)
        else:
            sys.exit("unknown step: " + step)


if __name__ == "__main__":
    main(sys.argv[1:])
