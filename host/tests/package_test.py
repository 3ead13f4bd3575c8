#!/usr/bin/python3
"""Checks the installable package: the files land where the desktop looks for them, the desktop
entry and the AppStream metainfo validate, dependencies come from the linked libraries, and the
unpacked executable opens its window for an unprivileged user with the browser view's sandbox on.
Usage: package_test.py <package.deb>"""
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "window"))
import qir_window  # noqa: E402

APP_ID = "ru.qir.desktop"
INDEX = "qir://app/index.html"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
NOBODY = (65534, 65534)
check = qir_window.Checks()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def check_files(root, deb):
    exe = os.path.join(root, "usr/bin/qir-desktop")
    check(os.path.isfile(exe) and os.access(exe, os.X_OK), "the executable is /usr/bin/qir-desktop")
    desktop = os.path.join(root, "usr/share/applications", APP_ID + ".desktop")
    metainfo = os.path.join(root, "usr/share/metainfo", APP_ID + ".metainfo.xml")
    check(os.path.isfile(desktop), "the desktop entry is in /usr/share/applications")
    check(os.path.isfile(metainfo), "the metainfo is in /usr/share/metainfo")
    for size in ICON_SIZES:
        icon = os.path.join(root, "usr/share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, APP_ID))
        got = png_size(icon) if os.path.isfile(icon) else None
        check(got == (size, size), "hicolor icon %dx%d (got %s)" % (size, size, got))

    r = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
    check(
        r.returncode == 0 and not r.stdout.strip(), "desktop-file-validate passes: %s" % (r.stdout + r.stderr).strip()
    )
    entry = desktop_entry(desktop)
    check(entry.get("Name") == "QIR Desktop", "entry name QIR Desktop")
    check(
        entry.get("Exec") == "qir-desktop" and entry.get("Icon") == APP_ID,
        "the entry starts the executable and names the installed icon",
    )
    check(
        set(entry.get("Categories", "").strip(";").split(";")) == {"Network", "InstantMessaging", "Chat"},
        "categories Network;InstantMessaging;Chat",
    )
    check(bool(entry.get("Comment")) and bool(entry.get("Comment[ru]")), "English and Russian comments")
    check(entry.get("StartupNotify") == "true", "StartupNotify")

    r = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
    check(r.returncode == 0, "appstreamcli validate passes: %s" % (r.stdout + r.stderr).strip()[-400:])
    with open(metainfo, encoding="utf-8") as f:
        text = f.read()
    check('<launchable type="desktop-id">%s.desktop</launchable>' % APP_ID in text, "metainfo names the entry")
    check('<p xml:lang="ru">' in text and "<screenshot" in text, "metainfo has a Russian description and a screenshot")

    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True).stdout
    check(
        all(lib in depends for lib in ("libqt6webenginecore6", "libqt6widgets6", "libcurl4", "libbrotli1")),
        "dependencies derived from the linked libraries: %s" % depends.strip(),
    )
    return exe, entry


def check_starts(exe, entry):
    """The unpacked executable as an ordinary user: window opens, sandbox on, desktop groups it."""
    xvfb = qir_window.Xvfb()
    app = None
    try:
        app = qir_window.App(exe, xvfb.display, user=NOBODY)
        page = app.wait_for_page(INDEX)
        dt = qir_window.DevTools(page["webSocketDebuggerUrl"])
        dt.wait_loaded(INDEX)
        check(
            dt.evaluate("document.title") == "QIR Desktop" and dt.evaluate("!!document.getElementById('root')"),
            "the packaged executable serves its embedded interface",
        )
        dt.close()
        d, w = qir_window.find_window(xvfb.display, app.proc.pid, "QIR Desktop")
        wm_class = w.get_wm_class() or ()
        check(
            entry.get("StartupWMClass") in wm_class,
            "StartupWMClass %r matches the window's class %s" % (entry.get("StartupWMClass"), wm_class),
        )
        renderers, unsandboxed = [], []
        for pid in app.process_tree():
            try:
                # Helper processes rewrite their title: the arguments may be one string.
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    args = f.read().replace(b"\0", b" ")
                with open("/proc/%d/status" % pid) as f:
                    status = dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)
            except OSError:
                continue
            if b"--no-sandbox" in args:
                unsandboxed.append(pid)
            # A sandboxed helper (the page's renderer) lives in a PID namespace of its own under
            # a seccomp filter.
            if status.get("Seccomp", "").strip() == "2" and len(status.get("NSpid", "").split()) > 1:
                renderers.append((pid, status.get("Uid", "").split()[0]))
        check(not unsandboxed, "no process runs with --no-sandbox (%s)" % unsandboxed)
        check(
            renderers and all(uid == str(NOBODY[0]) for _, uid in renderers),
            "the page's renderer runs sandboxed (own PID namespace, seccomp filter) as the user: %s" % renderers,
        )
        d.close()
        if check.failures:
            print(app.output())
    finally:
        if app:
            app.stop()
        xvfb.stop()


def main(deb):
    root = tempfile.mkdtemp(prefix="qir-package-")
    try:
        os.chmod(root, 0o755)
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        exe, entry = check_files(root, deb)
        check_starts(exe, entry)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d checks failed" % len(check.failures) if check.failures else "all checks passed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
