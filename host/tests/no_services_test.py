#!/usr/bin/python3
"""The real qir-desktop on desktops without the usual session services: no session bus at all, a
session bus with no notification service and no keychain, and one whose services take every call
and never answer. In each the window opens, the first state write falls back to the key file
without waiting on the keychain for long, a notification neither hangs the page nor the command
bridge, closing the window ends the process with status 0, and the next start reads the state
back. The times are printed; the bounds are only "far below the bus's 25 s call timeout"."""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "window"))
import qir_window  # noqa: E402

INDEX = "qir://app/index.html"
BOUND_S = 15  # a wait the user would take for a hang; the bus's own call timeout is 25 s
VALUE = 'Привет, "мир"\n'
check = qir_window.Checks()


def read_lines(proc, timeout=0.0):
    """Lines the process has written so far, waiting at most `timeout` for the first. Reads the pipe
    itself: a buffered reader would hide lines it has read ahead from select()."""
    fd = proc.stdout.fileno()
    data = b""
    deadline = time.monotonic() + timeout
    while True:
        wait = deadline - time.monotonic() if not data else 0.2
        ready, _, _ = select.select([fd], [], [], max(0.0, wait))
        if not ready:
            break
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        data += chunk
    return data.decode(errors="replace").splitlines()


def timed(call):
    started = time.monotonic()
    value = call()
    return value, time.monotonic() - started


def open_page(app):
    dt = qir_window.DevTools(app.wait_for_page(INDEX)["webSocketDebuggerUrl"])
    dt.wait_loaded(INDEX)
    return dt


def close_and_wait(xvfb, app, what):
    d, w = qir_window.find_window(xvfb.display, app.proc.pid, "QIR Desktop")
    qir_window.close_window(d, w)
    try:
        status, took = timed(lambda: app.wait(BOUND_S))
    except subprocess.TimeoutExpired:
        status, took = "still running", BOUND_S
    d.close()
    check(status == 0, "%s: closing the window ends the process with status 0 (%s, %.1f s)" % (what, status, took))


def run_case(exe, xvfb, what, env):
    home = tempfile.mkdtemp(prefix="qir-noservices-")
    app = None
    try:
        app = qir_window.App(exe, xvfb.display, env, home=home)
        dt, opened = timed(lambda: open_page(app))
        print("%s: the window's page loaded %.1f s after the start" % (what, opened))
        check(opened < 45, "%s: the window opens (%.1f s)" % (what, opened))

        saved, took = timed(
            lambda: dt.evaluate(
                "window.qirHost.invoke('save_state_entry', {key: 'k', value: %s})"
                ".then(() => window.qirHost.invoke('load_state_entry', {key: 'k'}))" % json.dumps(VALUE)
            )
        )
        check(saved == VALUE, "%s: a value is saved and loaded back (%r)" % (what, saved))
        check(took < BOUND_S, "%s: the first save, which finds the master key, took %.1f s" % (what, took))
        key_file = os.path.join(home, "config", "ru.qir.desktop", "master.key")
        check(
            os.path.isfile(key_file) and os.stat(key_file).st_mode & 0o077 == 0,
            "%s: the master key is kept in the user-only key file" % what,
        )

        permission = dt.evaluate("Notification.requestPermission()")
        check(permission == "granted", "%s: notifications are granted to the application (%s)" % (what, permission))
        outcome, took = timed(
            lambda: dt.evaluate(
                """new Promise(resolve => {
            const n = new Notification('Новое сообщение', {body: 'Анна: привет', tag: 'chat:1'});
            n.onshow = () => resolve('shown');
            n.onerror = () => resolve('error');
            window.__keep = n;
            setTimeout(() => resolve('no answer yet'), 1500);
          })"""
            )
        )
        print("%s: the notification: %s after %.1f s" % (what, outcome, took))
        check(outcome != "shown", "%s: no notification claims to be shown without a service (%s)" % (what, outcome))
        loaded, took = timed(lambda: dt.evaluate("window.qirHost.invoke('load_state_entry', {key: 'k'})"))
        check(
            loaded == VALUE and took < 5,
            "%s: with the notification out, the bridge answers at once (%.2f s)" % (what, took),
        )
        dt.close()
        close_and_wait(xvfb, app, what)
        app.log.close()

        app = qir_window.App(exe, xvfb.display, env, home=home)
        dt = open_page(app)
        loaded, took = timed(lambda: dt.evaluate("window.qirHost.invoke('load_state_entry', {key: 'k'})"))
        check(loaded == VALUE and took < BOUND_S, "%s: the next start reads the value back (%.1f s)" % (what, took))
        dt.close()
        if check.failures:
            print(app.output()[-2000:])
        close_and_wait(xvfb, app, what + ", second start")
    finally:
        if app:
            app.stop()
        shutil.rmtree(home, ignore_errors=True)


def start_bus(dbus_daemon, folder):
    address = "unix:path=%s/bus" % folder
    bus = subprocess.Popen(
        [dbus_daemon, "--session", "--nofork", "--nopidfile", "--address=" + address, "--print-address"],
        stdout=subprocess.PIPE,
    )
    if not read_lines(bus, 20):
        raise RuntimeError("dbus-daemon did not start")
    return bus, address


def stop(proc):
    if proc and proc.poll() is None:
        proc.terminate()
        proc.wait(10)


def main(exe, silent_services, dbus_daemon=None):
    if not dbus_daemon or not os.path.exists(dbus_daemon):
        print("FAIL  dbus-daemon is not installed (Debian package dbus-daemon)")
        return 1
    xvfb = qir_window.Xvfb(window_manager=True)
    tmp = tempfile.mkdtemp(prefix="qir-bus-")
    bus = services = None
    try:
        # No session bus: nothing names one and the runtime folder has no bus socket.
        run_case(exe, xvfb, "no session bus", {})

        bus, address = start_bus(dbus_daemon, tmp)
        run_case(exe, xvfb, "a session bus without services", {"DBUS_SESSION_BUS_ADDRESS": address})

        services = subprocess.Popen(
            [silent_services], env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address), stdout=subprocess.PIPE
        )
        if read_lines(services, 20) != ["ready"]:
            raise RuntimeError("the silent stand-in services did not start")
        run_case(exe, xvfb, "services that never answer", {"DBUS_SESSION_BUS_ADDRESS": address})
        calls = read_lines(services, 1)
        print("calls the silent services took: %s" % calls)
        check(any(c.endswith(" Notify") for c in calls), "the app did ask the silent notification service")
        check(
            any("kwallet" in c.lower() or "secret" in c.lower() or "networkWallet" in c for c in calls),
            "the app did ask the silent keychain",
        )
    finally:
        stop(services)
        stop(bus)
        xvfb.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
