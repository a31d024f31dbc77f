"""A private X desktop for testing the window program as a person uses it.

Starts Xvfb (and, when asked, a window manager) on a free display, finds top-level windows by
title, drops files on a window through the X drag-and-drop protocol (XDND) with this module as
the drag source, reads what a window shows and reads and dismisses message boxes through the
accessibility bus, and takes screenshots. Used by window_test.py; it needs Debian's python3-xlib,
python3-pyatspi, xvfb, dbus (the caller runs under dbus-run-session) and imagemagick.
"""

import os
import select
import subprocess
import time
import urllib.parse

from Xlib import X, Xatom, display, protocol

XDND_VERSION = 5


class Desktop:
    """An Xvfb server on a free display, stopped by close()."""

    def __init__(self, size="1024x768"):
        r, w = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size + "x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        os.environ["DISPLAY"] = self.name
        self.d = display.Display(self.name)
        self.root = self.d.screen().root
        self.wm = None

    def start_window_manager(self):
        self.wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        wait_until(lambda: self._wm_running(), 10, "window manager")

    def _wm_running(self):
        check = self.atom("_NET_SUPPORTING_WM_CHECK")
        return self.root.get_full_property(check, Xatom.WINDOW) is not None

    def close(self):
        try:
            self.d.close()
        except Exception:  # the server may already be gone
            pass
        for p in (self.wm, self.server):
            if p is not None and p.poll() is None:
                p.terminate()
                p.wait(10)

    def atom(self, name):
        return self.d.intern_atom(name)

    # --- windows ---------------------------------------------------------------------------

    def title(self, window):
        try:
            prop = window.get_full_property(self.atom("_NET_WM_NAME"),
                                            self.atom("UTF8_STRING"))
            if prop is not None:
                return prop.value.decode("utf-8", "replace")
            name = window.get_wm_name()
            return name if isinstance(name, str) else None
        except Exception:  # the window went away while we looked
            return None

    def _client_windows(self, window):
        """Top-level client windows below window (through window-manager frames)."""
        try:
            children = window.query_tree().children
        except Exception:
            return []
        found = []
        for child in children:
            try:
                if child.get_attributes().map_state != X.IsViewable:
                    continue
            except Exception:
                continue
            if self.title(child) is not None:
                found.append(child)
            elif window == self.root:
                found.extend(self._client_windows(child))
        return found

    def windows(self, title_prefix):
        return [w for w in self._client_windows(self.root)
                if (self.title(w) or "").startswith(title_prefix)]

    def wait_window(self, title_prefix, timeout=15):
        return wait_until(lambda: (self.windows(title_prefix) or [None])[0], timeout,
                          "window " + title_prefix)

    def geometry(self, window):
        """(x, y, width, height) of the window in root coordinates."""
        g = window.get_geometry()
        pos = self.root.translate_coords(window, 0, 0)
        return pos.x, pos.y, g.width, g.height

    def resize(self, window, width, height):
        window.configure(width=width, height=height)
        self.d.sync()

    def close_window(self, window):
        """Asks the window to close, as the close box does."""
        protocols = self.atom("WM_PROTOCOLS")
        delete = self.atom("WM_DELETE_WINDOW")
        ev = protocol.event.ClientMessage(window=window, client_type=protocols,
                                          data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(ev, event_mask=X.NoEventMask)
        self.d.sync()

    def screenshot(self, window, path):
        subprocess.run(["import", "-display", self.name, "-window", str(window.id), path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # --- drag and drop ---------------------------------------------------------------------

    def drop_files(self, target, paths, at=None, timeout=30, on_pending=None):
        """Drops paths on target through XDND. Returns 'finished' when the target has said it
        is done, or the result of on_pending() when the target is still busy (for example
        showing a message box) and on_pending returns something other than None."""
        d = self.d
        a = {n: self.atom(n) for n in (
            "XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished",
            "XdndLeave", "XdndSelection", "XdndActionCopy", "text/uri-list")}
        aware = target.get_full_property(a["XdndAware"], Xatom.ATOM)
        if aware is None:
            raise RuntimeError("target window does not accept drops")
        version = min(XDND_VERSION, aware.value[0])

        source = self.root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent,
                                         event_mask=X.PropertyChangeMask)
        source.set_selection_owner(a["XdndSelection"], X.CurrentTime)
        uris = "".join("file://" + urllib.parse.quote(os.path.abspath(p)) + "\r\n"
                       for p in paths).encode()

        def send(kind, l1=0, l2=0, l3=0, l4=0):
            ev = protocol.event.ClientMessage(window=target, client_type=a[kind],
                                              data=(32, [source.id, l1, l2, l3, l4]))
            target.send_event(ev, event_mask=X.NoEventMask)
            d.flush()

        x, y, w, h = self.geometry(target)
        px, py = at if at is not None else (x + w // 2, y + h // 2)
        send("XdndEnter", version << 24, a["text/uri-list"])
        send("XdndPosition", 0, (px << 16) | py, X.CurrentTime, a["XdndActionCopy"])
        dropped = False
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                if not d.pending_events():
                    select.select([d.fileno()], [], [], 0.05)
                    if not d.pending_events():
                        if dropped and on_pending is not None:
                            result = on_pending()
                            if result is not None:
                                return result
                        continue
                ev = d.next_event()
                if ev.type == X.ClientMessage and ev.client_type == a["XdndStatus"]:
                    if not dropped:
                        if not ev.data[1][1] & 1:
                            send("XdndLeave")
                            raise RuntimeError("target refused the drop")
                        send("XdndDrop", 0, X.CurrentTime)
                        dropped = True
                elif ev.type == X.ClientMessage and ev.client_type == a["XdndFinished"]:
                    return "finished"
                elif ev.type == X.SelectionRequest:
                    self._answer(ev, a["text/uri-list"], uris)
            raise TimeoutError("drop not finished")
        finally:
            source.destroy()
            d.flush()

    def _answer(self, ev, uri_list, data):
        prop = ev.property or ev.target
        if ev.target == uri_list:
            ev.requestor.change_property(prop, uri_list, 8, data)
        else:
            prop = X.NONE
        reply = protocol.event.SelectionNotify(time=ev.time, requestor=ev.requestor,
                                               selection=ev.selection, target=ev.target,
                                               property=prop)
        ev.requestor.send_event(reply, event_mask=X.NoEventMask)
        self.d.flush()


# --- message boxes through the accessibility bus ---------------------------------------------

def _walk(node, depth=0):
    yield node
    if depth > 12:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from _walk(child, depth + 1)


def _top_windows(app_name, roles):
    import pyatspi
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != app_name:
            continue
        for top in app:
            if top is not None and top.getRoleName() in roles and showing(top):
                found.append(top)
    return found


def showing(node):
    """Whether the object shows on the screen (a hidden widget stays on the bus)."""
    import pyatspi
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find_dialogs(app_name):
    """Accessible objects of the message boxes (alerts and dialogs) the named program shows.
    GTK names a message box after its kind ("Information"); its window title is on the X side
    (Desktop.windows)."""
    return _top_windows(app_name, ("dialog", "alert"))


def find_frame(app_name):
    """The accessible object of the named program's main window, or None."""
    frames = _top_windows(app_name, ("frame",))
    return frames[0] if frames else None


def shown_texts(window):
    """The texts of the window's labels that show, in order."""
    return [n.name for n in _walk(window)
            if n.getRoleName() == "label" and n.name and showing(n)]


def label(window, text):
    """The window's label with the text, or None."""
    for n in _walk(window):
        if n.getRoleName() == "label" and n.name == text:
            return n
    return None


def shown_values(window, role):
    """The current values of the window's objects of the role ("progress bar") that show."""
    return [n.get_current_value() for n in _walk(window)
            if n.getRoleName() == role and showing(n)]


def extents(node):
    """(x, y, width, height) of the object on the screen."""
    from gi.repository import Atspi
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def dialog_text(dialog):
    """The texts of the dialog's labels, in order."""
    return [n.name for n in _walk(dialog) if n.getRoleName() == "label" and n.name]


def press_button(dialog):
    """Presses the dialog's (only) push button; returns its label."""
    for n in _walk(dialog):
        if n.getRoleName() == "push button":
            action = n.queryAction()
            label = n.name
            for i in range(action.nActions):
                if action.getName(i) == "click":
                    action.doAction(i)
                    return label
    raise RuntimeError("no button in the dialog")


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(0.05)
