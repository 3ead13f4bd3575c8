#!/usr/bin/python3
"""Notifications of the real qir-desktop: shown through the session bus's notification service
(a stand-in here), with the body escaped for a markup-reading service, and a click on one
reported back to the page's onclick."""
import os
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "window"))
import qir_window  # noqa: E402

INDEX = "qir://app/index.html"
check = qir_window.Checks()


def read_line(proc, timeout):
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    return proc.stdout.readline().rstrip("\n") if ready else None


def main(exe, fake_server, dbus_daemon=None):
    if not dbus_daemon or not os.path.exists(dbus_daemon):
        print("FAIL  dbus-daemon is not installed (Debian package dbus-daemon)")
        return 1
    tmp = tempfile.mkdtemp(prefix="qir-bus-")
    address = "unix:path=%s/bus" % tmp
    bus = subprocess.Popen(
        [dbus_daemon, "--session", "--nofork", "--nopidfile", "--address=" + address, "--print-address"],
        stdout=subprocess.PIPE,
        text=True,
    )
    server = app = None
    xvfb = qir_window.Xvfb(window_manager=True)
    try:
        if read_line(bus, 20) is None:
            raise RuntimeError("dbus-daemon did not start")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        server = subprocess.Popen([fake_server], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if read_line(server, 20) != "ready":
            raise RuntimeError("the stand-in notification service did not start")

        app = qir_window.App(exe, xvfb.display, {"DBUS_SESSION_BUS_ADDRESS": address})
        page = app.wait_for_page(INDEX)
        dt = qir_window.DevTools(page["webSocketDebuggerUrl"])
        dt.wait_loaded(INDEX)
        permission = dt.evaluate("Notification.requestPermission()")
        check(permission == "granted", "notifications are granted to the application origin (%s)" % permission)
        shown = dt.evaluate(
            """new Promise(resolve => {
            const n = new Notification('Новое сообщение', {body: 'Анна: <b>привет</b> & пока', tag: 'chat:1'});
            window.__clicks = 0;
            n.onclick = () => { window.__clicks++; };
            n.onshow = () => resolve('shown');
            n.onerror = () => resolve('error');
            window.__keep = n;
            setTimeout(() => resolve('timeout'), 15000);
          })"""
        )
        check(shown == "shown", "the page's notification is shown (%s)" % shown)
        line = read_line(server, 15) or ""
        parts = line.split(" ", 3)
        check(len(parts) == 4 and parts[0] == "notify", "the service received Notify: %r" % line)
        if len(parts) == 4:
            summary, body, actions = (parts[3].split("\t") + ["", ""])[:3]
            check(summary == "Новое сообщение", "summary is the title: %r" % summary)
            check(body == "Анна: &lt;b&gt;привет&lt;/b&gt; &amp; пока", "body is escaped for markup: %r" % body)
            check(actions.split("|")[:1] == ["default"], "a default action is offered: %r" % actions)
            # Clicked while the window is minimized: the window comes back to the front.
            d, w = qir_window.find_window(xvfb.display, app.proc.pid, "QIR Desktop")
            qir_window.minimize(d, w)
            check(qir_window.wait_until(lambda: qir_window.wm_state(d, w) == 3), "the window is minimized")
            server.stdin.write("click %s\n" % parts[1])
            server.stdin.flush()
            deadline = time.monotonic() + 15
            clicks = 0
            while time.monotonic() < deadline and not clicks:
                clicks = dt.evaluate("window.__clicks")
                time.sleep(0.05)
            check(clicks == 1, "a click on the desktop notification reaches the page's onclick (%s)" % clicks)
            check(qir_window.wait_until(lambda: qir_window.wm_state(d, w) == 1), "the click restores the window")
            check(qir_window.wait_until(lambda: qir_window.active_window(d) == w.id), "the click makes it active")
        dt.close()
        if check.failures:
            print(app.output())
    finally:
        for p in (app,):
            if p:
                p.stop()
        for p in (server, bus):
            if p and p.poll() is None:
                p.terminate()
                p.wait(10)
        xvfb.stop()
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
