#!/usr/bin/python3
"""What a screen reader learns about the running program through AT-SPI (the interface Orca uses).

    a11y_probe.py controls WINDOW_TITLE   one line per input control of that window:
                                          "role | name | labelled-by names"
    a11y_probe.py focused                 the control that has the keyboard focus: "role | name"
    a11y_probe.py rows TABLE_NAME         the number of rows of the table of that name
    a11y_probe.py names SECONDS           the new names of every object whose name changes within
                                          that many seconds, one line each (started before the
                                          change, in the background)
    a11y_probe.py text-changes SECONDS    every text inserted or deleted within that many seconds,
                                          one line each: "role | insert | text" (in the background)

A table's current cell and the current tab keep saying "focused" after the focus left them, so the
focused control is the one whose own state says so and that is no cell or tab.
"""
import sys
import time

import pyatspi

APP_NAME = "Grellnor"
INPUT_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON: "button",
    pyatspi.ROLE_COMBO_BOX: "combo box",
    pyatspi.ROLE_TEXT: "text",
    pyatspi.ROLE_ENTRY: "text",
    pyatspi.ROLE_PASSWORD_TEXT: "password text",
    pyatspi.ROLE_SPIN_BUTTON: "spin button",
    pyatspi.ROLE_TABLE: "table",
    pyatspi.ROLE_PAGE_TAB_LIST: "tab list",
}
NOT_CONTROLS = {pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_COLUMN_HEADER,
                pyatspi.ROLE_ROW_HEADER, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_MENU_ITEM}


def application():
    deadline = time.time() + 20
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == APP_NAME:
                return app
        time.sleep(0.2)
    sys.exit(f"no application {APP_NAME} on the AT-SPI bus")


def walk(node):
    """Every object below `node`, parents before their children; a table's cells are left out."""
    for child in node:
        if child is None:
            continue
        yield child
        if child.getRole() != pyatspi.ROLE_TABLE:
            yield from walk(child)


def labels(node):
    found = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            found += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return found


def role_name(node):
    return INPUT_ROLES.get(node.getRole(), node.getRoleName())


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def controls(title):
    app = application()
    deadline = time.time() + 20
    while time.time() < deadline:
        for window in app:
            if window is not None and window.name == title:
                for node in walk(window):
                    if node.getRole() in INPUT_ROLES and showing(node):
                        print(f"{role_name(node)} | {node.name} | {', '.join(labels(node))}")
                return 0
        time.sleep(0.2)
    sys.exit(f"no window {title!r}")


def focused():
    # A widget whose focus proxy has the focus says "focused" as well (the tab widget around its
    # tab bar); the walk meets it before the proxy inside it, so the last one found is the control.
    found = None
    for node in walk(application()):
        if node.getRole() not in NOT_CONTROLS and node.getState().contains(pyatspi.STATE_FOCUSED):
            found = node
    print(f"{role_name(found)} | {found.name}" if found else "nothing focused")
    return 0


def rows(name):
    for node in walk(application()):
        if node.getRole() == pyatspi.ROLE_TABLE and node.name == name:
            print(node.queryTable().nRows)
            return 0
    sys.exit(f"no table {name!r}")


def names(seconds):
    application()   # the program is on the bus before the listener starts

    def changed(event):
        print(event.source.name, flush=True)

    pyatspi.Registry.registerEventListener(changed, "object:property-change:accessible-name")
    print("listening", flush=True)

    def stop():
        pyatspi.Registry.stop()
        return False

    from gi.repository import GLib
    GLib.timeout_add(int(float(seconds) * 1000), stop)
    pyatspi.Registry.start()
    return 0


def listen(seconds, event_type, show):
    application()

    def heard(event):
        print(show(event), flush=True)

    pyatspi.Registry.registerEventListener(heard, event_type)
    print("listening", flush=True)

    def stop():
        pyatspi.Registry.stop()
        return False

    from gi.repository import GLib
    GLib.timeout_add(int(float(seconds) * 1000), stop)
    pyatspi.Registry.start()
    return 0


def text_changes(seconds):
    # The kind ("insert", "delete") is the last part of the event type.
    return listen(seconds, "object:text-changed",
                  lambda event: f"{role_name(event.source)} | {event.type.split(':')[-1]} | {event.any_data}")


def main():
    command, *args = sys.argv[1:]
    return {"controls": controls, "focused": focused, "rows": rows, "names": names,
            "text-changes": text_changes}[command](*args)


if __name__ == "__main__":
    sys.exit(main())
