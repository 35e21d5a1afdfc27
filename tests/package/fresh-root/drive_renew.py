#!/usr/bin/python3
"""Presses "Выполнить" in RenewTalmo and reports each message box's text, answering it with OK."""
import sys, time
import pyatspi
from gi.repository import GLib

# Copied beside this script into the root (run.sh).
from drive_windows import application

def walk(acc, depth=0):
    yield acc
    for i in range(acc.childCount):
        c = acc.getChildAtIndex(i)
        if c is not None:
            yield from walk(c, depth + 1)

def press(root, name):
    for a in walk(root):
        if a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == name:
            try:
                a.queryAction().doAction(0)
            except GLib.GError:
                pass
            return True
    return False

deadline = time.time() + 60
a = None
while time.time() < deadline and a is None:
    a = application("RenewTalmo"); time.sleep(0.5)
if a is None:
    sys.exit("no RenewTalmo on the bus")
while not press(a, "Выполнить") and time.time() < deadline:
    time.sleep(0.5)
seen = []
deadline = time.time() + float(sys.argv[1] if len(sys.argv) > 1 else 120)
while time.time() < deadline:
    for w in [a.getChildAtIndex(i) for i in range(a.childCount)]:
        if w is None or w.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
            continue
        texts = [x.name for x in walk(w) if x.getRole() == pyatspi.ROLE_LABEL and x.name]
        print("message:", " | ".join(texts), flush=True)
        seen.append(texts)
        for b in ("OK", "ОК", "&OK"):
            if press(w, b):
                break
        time.sleep(1)
    for x in walk(a):
        if x.getRole() == pyatspi.ROLE_LABEL and x.name and "служб" in x.name and x.name not in sum(seen, []):
            print("state:", x.name, flush=True); seen.append([x.name])
    if any("Разархивация завершена." in " ".join(t) or "не выполнено" in " ".join(t) or "Не удалось" in " ".join(t) for t in seen):
        break
    time.sleep(0.5)
