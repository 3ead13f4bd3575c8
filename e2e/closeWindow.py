#!/usr/bin/env python3
"""Asks the top-level windows of a process to close (WM_DELETE_WINDOW), as a window manager does
when the user clicks the close button. Usage: closeWindow.py <pid>"""
import sys

from Xlib import X, display, protocol


def windows_of(d, pid):
    net_pid = d.intern_atom("_NET_WM_PID")
    found = []

    def walk(win):
        try:
            prop = win.get_full_property(net_pid, X.AnyPropertyType)
            if prop is not None and len(prop.value) and int(prop.value[0]) == pid:
                found.append(win)
            for child in win.query_tree().children:
                walk(child)
        except Exception:
            pass

    walk(d.screen().root)
    return found


def main():
    pid = int(sys.argv[1])
    d = display.Display()
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    sent = 0
    for win in windows_of(d, pid):
        try:
            supported = win.get_wm_protocols() or []
        except Exception:
            supported = []
        if delete not in supported:
            continue
        event = protocol.event.ClientMessage(
            window=win, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])
        )
        win.send_event(event, event_mask=X.NoEventMask)
        sent += 1
    # A round trip, not a flush: python-xlib's flush may return with requests still queued, and
    # closing the connection then drops them (the window never hears it was asked to close).
    d.sync()
    d.close()
    print(f"asked {sent} window(s) to close")
    return 0 if sent else 1


if __name__ == "__main__":
    sys.exit(main())
