#!/usr/bin/python3
"""One running copy per user (per data folder): a second start brings the running window forward
and ends with status 0; a lock left by a killed copy never blocks a start; another data folder
sharing the runtime folder (another user in the end-to-end tests) runs its own copy."""
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "window"))
import qir_window  # noqa: E402

INDEX = "qir://app/index.html"
check = qir_window.Checks()


def loaded(app):
    dt = qir_window.DevTools(app.wait_for_page(INDEX)["webSocketDebuggerUrl"])
    dt.wait_loaded(INDEX)
    dt.close()


def main(exe):
    xvfb = qir_window.Xvfb(window_manager=True)
    apps = []
    shared_runtime = tempfile.mkdtemp(prefix="qir-run-")
    try:
        first = qir_window.App(exe, xvfb.display, {"XDG_RUNTIME_DIR": shared_runtime})
        apps.append(first)
        loaded(first)
        d, w = qir_window.find_window(xvfb.display, first.proc.pid, "QIR Desktop")
        qir_window.minimize(d, w)
        check(qir_window.wait_until(lambda: qir_window.wm_state(d, w) == 3), "the first window minimizes")

        second = qir_window.App(exe, xvfb.display, {"XDG_RUNTIME_DIR": shared_runtime}, home=first.home)
        apps.append(second)
        status = second.wait(30)
        check(status == 0, "a second start ends with status 0 (got %s): %s" % (status, second.output()[-300:]))
        check(qir_window.wait_until(lambda: qir_window.wm_state(d, w) == 1), "the running window is restored")
        check(qir_window.wait_until(lambda: qir_window.active_window(d) == w.id), "and takes the focus")
        check(first.proc.poll() is None, "the first copy keeps running")

        # Another data folder in the same runtime folder is another user: it gets its own copy.
        other = qir_window.App(exe, xvfb.display, {"XDG_RUNTIME_DIR": shared_runtime})
        apps.append(other)
        loaded(other)
        check(other.proc.poll() is None, "a copy with another data folder starts beside it")

        # A copy killed outright leaves its lock file behind; the next start takes it over.
        os.killpg(first.proc.pid, signal.SIGKILL)
        first.proc.wait(10)
        leftovers = [n for n in os.listdir(shared_runtime) if n.endswith(".lock")]
        check(len(leftovers) == 2, "the killed copy's lock file is still there (%s)" % leftovers)
        again = qir_window.App(exe, xvfb.display, {"XDG_RUNTIME_DIR": shared_runtime}, home=first.home)
        apps.append(again)
        try:
            loaded(again)
            check(again.proc.poll() is None, "a start after a killed copy opens its window")
        except RuntimeError as e:
            check(False, "a start after a killed copy opens its window: %s" % e)

        # Without a runtime folder the lock lives in the data folder, readable by the user only.
        env = {"XDG_RUNTIME_DIR": ""}
        lone = qir_window.App(exe, xvfb.display, env)
        apps.append(lone)
        loaded(lone)
        data = os.path.join(lone.home, "data", "ru.qir.desktop")
        check(
            os.path.exists(os.path.join(data, "instance.lock")) and os.stat(data).st_mode & 0o077 == 0,
            "without a runtime folder the lock is in the user-only data folder",
        )
        lone2 = qir_window.App(exe, xvfb.display, env, home=lone.home)
        apps.append(lone2)
        check(lone2.wait(30) == 0, "and a second start there ends with status 0 too")
        if check.failures:
            for a in apps:
                print(a.output()[-1500:])
    finally:
        for a in reversed(apps):
            a.stop()
        xvfb.stop()
        subprocess.run(["rm", "-rf", shared_runtime])
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
