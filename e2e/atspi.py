#!/usr/bin/python3
"""The program's accessibility tree as a screen reader reads it: from the AT-SPI bus of the
program's own D-Bus session. Started with the program's process id; answers one JSON request a
line on standard input with one JSON line on standard output.

  {"op": "tree", "role": "tree", "name": "Documents", "depth": 6}  the first such object, with its children
  {"op": "focused"}                                                the object that has the keyboard focus

A node is its role and name, its states (less the ones every drawn object has), a heading's or tree
item's level, its description, the text of a text block, and "within": the dialogs, tree, editor
field, lists and tables around the focused object, as "role:name".
"""
import json
import os
import sys


def adopt_session(pid):
    # The program's session bus and display, so the accessibility bus found is the program's.
    with open(f"/proc/{pid}/environ", "rb") as f:
        env = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
    for key in (b"DBUS_SESSION_BUS_ADDRESS", b"DISPLAY"):
        if key in env:
            os.environ[key.decode()] = env[key].decode()
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                          GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
    os.environ["AT_SPI_BUS_ADDRESS"] = reply.unpack()[0]


pid = int(sys.argv[1])
import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
adopt_session(pid)
from gi.repository import Atspi, GLib  # noqa: E402

Atspi.init()

SKIPPED_STATES = {"enabled", "sensitive", "visible", "showing", "opaque", "invalid"}


def states_of(obj):
    names = []
    for state in obj.get_state_set().get_states():
        name = Atspi.StateType(state).value_nick.replace("-", " ")
        if name not in SKIPPED_STATES:
            names.append(name)
    return sorted(names)


def describe(obj):
    node = {"role": obj.get_role_name(), "name": obj.get_name() or "", "states": states_of(obj)}
    attributes = obj.get_attributes() or {}
    if "level" in attributes:
        node["level"] = int(attributes["level"])
    description = obj.get_description()
    if description:
        node["description"] = description
    if obj.get_role() in (Atspi.Role.PARAGRAPH, Atspi.Role.HEADING, Atspi.Role.LINK, Atspi.Role.LIST_ITEM,
                          Atspi.Role.TABLE_CELL, Atspi.Role.STATIC) and "Text" in obj.get_interfaces():
        # Embedded objects (a link inside a paragraph) stand as U+FFFC in their parent's text.
        node["text"] = Atspi.Text.get_text(obj, 0, -1).replace("\ufffc", "").strip()[:80]
    return node


def children_of(obj):
    try:
        return [obj.get_child_at_index(i) for i in range(obj.get_child_count())]
    except GLib.Error:
        return []


def subtree(obj, depth):
    node = describe(obj)
    if depth > 0:
        node["children"] = [subtree(child, depth - 1) for child in children_of(obj) if child is not None]
    return node


def application():
    desktop = Atspi.get_desktop(0)
    for app in children_of(desktop):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(obj, keep, limit=20000):
    """Objects below `obj` in document order for which `keep` holds, each with its ancestors."""
    found = []
    stack = [(obj, [])]
    seen = 0
    while stack and seen < limit:
        current, path = stack.pop()
        seen += 1
        if keep(current):
            found.append((current, path))
        kids = [child for child in children_of(current) if child is not None]
        step = path + [current]
        stack.extend((child, step) for child in reversed(kids))
    return found


def matches(obj, role, name):
    return (role is None or obj.get_role_name() == role) and (name is None or (obj.get_name() or "") == name)


def ancestors(obj):
    path = []
    parent = obj.get_parent()
    while parent is not None and parent.get_role() != Atspi.Role.APPLICATION:
        path.insert(0, parent)
        parent = parent.get_parent()
    return path


def with_path(obj, path):
    node = describe(obj)
    # The dialogs, the tree and the editor field that hold it: what a reader names as context.
    node["within"] = [f"{a.get_role_name()}:{a.get_name() or ''}" for a in path
                      if a.get_role() in (Atspi.Role.DIALOG, Atspi.Role.ALERT, Atspi.Role.TREE, Atspi.Role.ENTRY,
                                          Atspi.Role.LIST, Atspi.Role.TABLE)]
    return node


last_focus = None


def on_focus(event):
    global last_focus
    if event.detail1 == 1:
        last_focus = event.source


listener = Atspi.EventListener.new(on_focus)
listener.register("object:state-changed:focused")


def focused():
    # Events that came while the last request was answered are read first.
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)
    focused_state = Atspi.StateType.FOCUSED
    try:
        if last_focus is not None and last_focus.get_state_set().contains(focused_state):
            return with_path(last_focus, ancestors(last_focus))
    except GLib.Error:
        pass
    app = application()
    if app is None:
        return None
    hit = walk(app, lambda o: o.get_state_set().contains(focused_state))
    if not hit:
        return None
    # The innermost focused object: a window and its document may say focused too.
    obj, path = hit[-1]
    return with_path(obj, path)


def answer(request):
    op = request.get("op")
    if op == "focused":
        return focused()
    if op == "tree":
        app = application()
        if app is None:
            return None
        role, name = request.get("role"), request.get("name")
        hit = walk(app, lambda o: matches(o, role, name))
        return subtree(hit[0][0], request.get("depth", 8)) if hit else None
    raise ValueError(f"unknown request {op!r}")


def on_line(source, _condition):
    line = source.readline()
    if not line:
        loop.quit()
        return False
    try:
        reply = {"ok": True, "value": answer(json.loads(line))}
    except Exception as error:  # the test sees the error instead of waiting for an answer
        reply = {"ok": False, "error": f"{type(error).__name__}: {error}"}
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()
    return True


loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, lambda s, c: on_line(sys.stdin, c))
sys.stdout.write(json.dumps({"ok": True, "value": "ready"}) + "\n")
sys.stdout.flush()
loop.run()
