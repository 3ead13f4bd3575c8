#!/usr/bin/python3
"""Smoke test of the real qir-desktop under Xvfb: the index document loads on qir://app, the
command bridge answers and refuses, navigation stays on the application origin, the window's
size limits hold, and closing the window ends the process with status 0."""
import json
import os
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "window"))
import qir_window  # noqa: E402

INDEX = "qir://app/index.html"
# The version the build took from package.json.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "package.json"), encoding="utf-8") as f:
    VERSION = json.load(f)["version"]
check = qir_window.Checks()


def check_start_failure(exe, display):
    """Without a per-user data folder the application cannot be built: message, failure status."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "HOME": ""}
    r = subprocess.run([exe], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode != 0, "start-up failure gives a failure status (got %s)" % r.returncode)
    check(
        r.stderr.startswith("error while running kesta application: "),
        "start-up failure is reported: %r" % r.stderr[:200],
    )


def check_links_and_downloads(app, dt, d, w):
    """Web links open in the user's browser (a recorder here), only when the user asked for them;
    downloads land in ~/Downloads without overwriting what is there."""
    opened_log = os.path.join(app.home, "opened.txt")

    def opened_urls(count):
        deadline = time.monotonic() + 15
        urls = []
        while time.monotonic() < deadline and len(urls) < count:
            time.sleep(0.2)
            if os.path.exists(opened_log):
                with open(opened_log) as f:
                    urls = sorted(f.read().split())
        return urls

    # The page on its own (no click, no key press) cannot open the browser.
    dt.evaluate(
        """(() => {
        const a = document.createElement('a');
        a.href = 'https://example.org/scripted'; document.body.appendChild(a); a.click();
        const b = document.createElement('a');
        b.href = 'https://example.org/scripted-blank'; b.target = '_blank';
        document.body.appendChild(b); b.click();
        window.open('https://example.org/scripted-open');
        return 1; })()"""
    )
    time.sleep(2.0)
    check(not os.path.exists(opened_log), "links and window.open without a user gesture open nothing")

    # Links the user clicks, and window.open run from a click.
    dt.evaluate(
        """(() => {
        const links = [['https://example.org/link', '', 0], ['https://example.org/blank', '_blank', 120]];
        for (const [href, target, top] of links) {
            const a = document.createElement('a');
            a.href = href; a.target = target; a.textContent = 'link';
            a.style.cssText = `position:fixed;left:0;top:${top}px;width:300px;height:100px;display:block;z-index:9`;
            document.body.appendChild(a);
        }
        return 1; })()"""
    )
    dt.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))")  # painted
    qir_window.click(d, w, 150, 50)
    time.sleep(0.3)
    qir_window.click(d, w, 150, 170)
    # The engine grants the click's activation on mouse down and the popup takes it on the click;
    # a scripted gesture evaluated in between would use it up, so the clicks are seen through first.
    opened_urls(2)
    dt.evaluate("window.open('https://example.org/opened'); 1", user_gesture=True)
    opened = opened_urls(3)
    check(
        opened == ["https://example.org/blank", "https://example.org/link", "https://example.org/opened"],
        "clicked links, target=_blank and window.open from a click go to the default browser: %s" % opened,
    )
    dt.evaluate("document.querySelectorAll('a').forEach(a => a.remove()); 1")
    check(dt.evaluate("location.href") == INDEX, "the view stays on the index document")

    downloads = os.path.join(app.home, "Downloads")
    os.makedirs(downloads, exist_ok=True)
    with open(os.path.join(downloads, "report.txt"), "w") as f:
        f.write("old")
    dt.evaluate(
        """(() => {
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob(['new'], {type: 'text/plain'}));
        a.download = '../report.txt';
        document.body.appendChild(a); a.click();
        return 1; })()"""
    )
    target = os.path.join(downloads, "report (1).txt")
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and not os.path.exists(target):
        time.sleep(0.2)
    time.sleep(0.5)
    with open(os.path.join(downloads, "report.txt")) as f:
        check(f.read() == "old", "an existing download is not overwritten")
    content = open(target).read() if os.path.exists(target) else None
    check(content == "new", "the download is saved beside it under a new name (%r)" % sorted(os.listdir(downloads)))

    # Two downloads of one name started together, and a name that hides its extension.
    dt.evaluate(
        """(() => {
        for (const [name, text] of [['twin.txt', 'one'], ['twin.txt', 'two'], ['evil\u202etxt.exe', 'x']]) {
            const a = document.createElement('a');
            a.href = URL.createObjectURL(new Blob([text], {type: 'text/plain'}));
            a.download = name;
            document.body.appendChild(a); a.click();
        }
        return 1; })()"""
    )
    wanted = ["twin.txt", "twin (1).txt", "eviltxt.exe"]
    qir_window.wait_until(lambda: all(os.path.exists(os.path.join(downloads, n)) for n in wanted), timeout=15)
    time.sleep(0.5)
    twins = sorted(
        open(os.path.join(downloads, n)).read() for n in wanted[:2] if os.path.exists(os.path.join(downloads, n))
    )
    check(twins == ["one", "two"], "two downloads of one name keep both files (%r)" % sorted(os.listdir(downloads)))
    check(
        os.path.exists(os.path.join(downloads, "eviltxt.exe"))
        and not any("\u202e" in n for n in os.listdir(downloads)),
        "a bidirectional override is taken out of a download name (%r)" % sorted(os.listdir(downloads)),
    )


def check_drops(app, d, w, dt):
    """Files dragged onto an element that takes drops reach the page's drop event with their
    name and bytes; elsewhere a drop does nothing; the source never loses its file."""
    dt.evaluate(
        """(() => {
        const zone = document.createElement('div');
        zone.id = 'drop-zone';
        zone.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:200px;z-index:9';
        document.body.appendChild(zone);
        window.__dropped = [];
        window.__drops = 0;
        addEventListener('drop', () => { window.__drops += 1; });
        zone.addEventListener('dragover', e => e.preventDefault());
        zone.addEventListener('drop', e => {
            e.preventDefault();
            for (const f of e.dataTransfer.files)
                window.__dropped.push(f.arrayBuffer().then(b => [f.name, [...new Uint8Array(b)]]));
        });
        return 1; })()"""
    )

    def dropped():
        return dt.evaluate("Promise.all(window.__dropped)")

    source = os.path.join(app.home, "заметка.txt")
    content = "привет".encode() + bytes([0, 255])
    with open(source, "wb") as f:
        f.write(content)
    uri = "file://" + urllib.request.pathname2url(source)

    result = qir_window.drag_file(d, w, uri, 100, 100)
    check(result.accepted and result.finished_action == "copy", "a drop on the zone is taken as a copy (%r)" % result)
    got = qir_window.wait_until(dropped, timeout=5)
    check(got == [["заметка.txt", list(content)]], "the page's drop event reads the file's name and bytes: %r" % got)

    dt.evaluate("window.__dropped = []; window.__drops = 0; 1")
    result = qir_window.drag_file(d, w, uri, 800, 500)
    time.sleep(0.5)
    check(
        result.finished_action in (None, "copy") and dt.evaluate("window.__drops") == 0 and dropped() == [],
        "a drop beside the zone reaches no drop handler (%r)" % result,
    )
    check(
        dt.evaluate("location.href") == INDEX
        and all(p.get("url", "").startswith("qir://app/") for p in app.pages() if p.get("type") == "page"),
        "a dropped file is never opened as a page",
    )

    # A "move" drag: the page still gets a copy, and the source is never told to delete its file.
    result = qir_window.drag_file(d, w, uri, 100, 100, action="move", offered=["copy", "move"])
    check(
        result.status_action in (None, "copy") and result.finished_action in (None, "copy"),
        "a move drag is answered with copy at most (%r)" % result,
    )
    result = qir_window.drag_file(d, w, uri, 100, 100, action="move")
    check(
        result.status_action in (None, "copy") and result.finished_action in (None, "copy"),
        "a move-only drag is answered with copy at most (%r)" % result,
    )
    check(os.path.exists(source), "the dragged file still exists after move drags")
    dt.evaluate("document.getElementById('drop-zone').remove(); 1")


def check_window_limits(d, w):
    from Xlib import X

    icon = w.get_full_property(d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
    check(
        icon is not None and list(icon.value[:2]) == [16, 16] and any(icon.value[2 : 2 + 256]),
        "the window carries the built-in 16x16 icon",
    )
    geom = w.get_geometry()
    check((geom.width, geom.height) == (1480, 920), "initial size 1480x920 (got %dx%d)" % (geom.width, geom.height))
    hints = w.get_wm_normal_hints()
    check(
        (hints.min_width, hints.min_height) == (500, 640),
        "minimum size 500x640 (got %dx%d)" % (hints.min_width, hints.min_height),
    )
    check(
        hints.max_height == 920 and hints.max_width >= 16000,
        "maximum height 920, width free (got %dx%d)" % (hints.max_width, hints.max_height),
    )
    # Resizing as a user would: the height goes from 640 (a 700 px window is allowed) up to 920, the
    # width stops at 500. The display is 1080 px tall, so the window opened at its full 920.
    sizes = (
        ((400, 600), (500, 640)),
        ((1000, 700), (1000, 700)),
        ((1000, 1200), (1000, 920)),
        ((1480, 920), (1480, 920)),
    )
    for want, expected in sizes:
        qir_window.request_size(d, w, *want)
        got = qir_window.wait_until(
            lambda: (lambda g: (g.width, g.height) == expected and (g.width, g.height))(w.get_geometry()), timeout=5
        ) or (w.get_geometry().width, w.get_geometry().height)
        check(tuple(got) == expected, "resizing to %dx%d gives %dx%d (got %dx%d)" % (want + expected + tuple(got)))


def check_unminimize(d, w, dt):
    qir_window.minimize(d, w)
    check(qir_window.wait_until(lambda: qir_window.wm_state(d, w) == 3), "the window minimizes")
    dt.evaluate(
        "window.qirHost.invoke('window_unminimize', {})"
        ".then(() => window.qirHost.invoke('window_show', {}))"
        ".then(() => window.qirHost.invoke('window_set_focus', {}))"
    )
    check(qir_window.wait_until(lambda: qir_window.wm_state(d, w) == 1), "window_unminimize restores it")
    check(qir_window.wait_until(lambda: qir_window.active_window(d) == w.id), "window_set_focus makes it active")


def main(exe):
    xvfb = qir_window.Xvfb(window_manager=True)
    app = None
    try:
        check_start_failure(exe, xvfb.display)
        recorder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "window", "record_url.sh")
        env = {"BROWSER": recorder, "QTWEBENGINE_CHROMIUM_FLAGS": "--use-fake-device-for-media-stream"}
        app = qir_window.App(exe, xvfb.display, env)
        page = app.wait_for_page(INDEX)
        dt = qir_window.DevTools(page["webSocketDebuggerUrl"])
        dt.wait_loaded(INDEX)
        check(dt.evaluate("document.title") == "QIR Desktop", "document title is QIR Desktop")
        check(dt.evaluate("location.origin") == "qir://app", "origin is qir://app")
        check(dt.evaluate("isSecureContext") is True, "the page is a secure context")
        check(dt.evaluate("!!document.getElementById('root')"), "the index document has the root element")
        csp = dt.evaluate(
            "[...document.querySelectorAll('meta[http-equiv=Content-Security-Policy]')].map(m => m.content)"
        )
        check(any("script-src 'self'" in c for c in csp or []), "the document carries the content policy")
        # DevTools' own evaluation bypasses the policy; a script element added by the page does not.
        inline = dt.evaluate(
            """new Promise(resolve => {
            document.addEventListener('securitypolicyviolation', e => resolve('blocked ' + e.violatedDirective));
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true';
            document.head.appendChild(s);
            setTimeout(() => resolve(window.__inlineRan ? 'ran' : 'silent'), 2000);
          })"""
        )
        check(inline.startswith("blocked script-src"), "inline script is blocked: %s" % inline)
        # (fetch() cannot reach a custom scheme in this Qt version; XMLHttpRequest can.)
        fallback = dt.evaluate(
            """new Promise(resolve => {
            const x = new XMLHttpRequest();
            x.open('GET', '/no/such/page');
            x.onload = () => resolve([x.status, x.getResponseHeader('content-type'), x.responseText]);
            x.onerror = () => resolve(null);
            x.send();
          })"""
        )
        check(
            fallback is not None and fallback[:2] == [200, "text/html"] and 'id="root"' in fallback[2],
            "an unknown path is answered with the index document",
        )

        meta = dt.evaluate("window.qirHost.invoke('app_metadata', {})")
        check(
            meta == {"name": "QIR Desktop", "version": VERSION, "identifier": "ru.qir.desktop"},
            "app_metadata answers the identity: %s" % json.dumps(meta),
        )
        saved = dt.evaluate(
            "window.qirHost.invoke('save_state_entry', {key: 'smoke', value: 'Привет'})"
            ".then(() => window.qirHost.invoke('load_state_entry', {key: 'smoke'}))"
        )
        check(saved == "Привет", "state commands round-trip through the bridge")
        # No notification service in this session: showing one is quietly dropped.
        silent = dt.evaluate(
            "Notification.requestPermission().then(p => { new Notification('Без службы'); return p; })"
        )
        check(silent == "granted", "a notification without a notification service fails nothing (%s)" % silent)
        refused = dt.evaluate("window.qirHost.invoke('no_such_command', {}).then(() => 'resolved', e => String(e))")
        check(isinstance(refused, str) and "unknown command" in refused, "unknown command refused: %s" % refused)
        missing = dt.evaluate("window.qirHost.invoke('load_state_entry', {}).then(() => 'resolved', e => String(e))")
        check("`key`" in missing and "load_state_entry" in missing, "missing argument named: %s" % missing)
        # Page code gets invoke(), listen() for host events and the stored-session flag only; it cannot
        # take the channel's replies over.
        exposed = dt.evaluate("[typeof QWebChannel, Object.getOwnPropertyNames(window.qirHost).join()]")
        check(
            exposed == ["undefined", "invoke,listen,sessionStored"],
            "only invoke, listen and the session flag are exposed: %s" % exposed,
        )
        flag = dt.evaluate("typeof window.qirHost.sessionStored")
        check(flag == "boolean", "the stored-session flag is a plain boolean: %s" % flag)
        dt.evaluate("qt.webChannelTransport.onmessage = () => {}; 1")
        check(
            dt.evaluate("window.qirHost.invoke('load_state_entry', {key: 'smoke'})") == "Привет",
            "the bridge keeps working after page code touches the transport",
        )
        for c in ("window_show", "window_unminimize", "window_set_focus"):
            check(dt.evaluate("window.qirHost.invoke('%s', {})" % c) is None, c + " answers null")
        d, w = qir_window.find_window(xvfb.display, app.proc.pid, "QIR Desktop")
        check_window_limits(d, w)
        check_unminimize(d, w, dt)

        check_links_and_downloads(app, dt, d, w)

        # Media plays with sound without a user gesture (ringing, remote call audio).
        played = dt.evaluate(
            """(() => {
            const a = document.createElement('audio');
            a.src = 'data:audio/wav;base64,UklGRiQAAABXQVZFZm10IBAAAAABAAEAQB8AAEAfAAABAAgAZGF0YQAAAAA=';
            return a.play().then(() => 'played', e => e.name); })()"""
        )
        check(played == "played", "audio plays without a user gesture (%s)" % played)

        tracks = dt.evaluate(
            "navigator.mediaDevices.getUserMedia({audio: true, video: true})"
            ".then(s => s.getTracks().map(t => t.kind).sort().join(), e => String(e))"
        )
        check(tracks == "audio,video", "camera and microphone are granted to the application (%s)" % tracks)
        dt.evaluate("localStorage.setItem('persisted', 'да'); 1")

        check_drops(app, d, w, dt)

        # Ctrl + wheel would zoom the page; the host takes it.
        dt.evaluate("addEventListener('wheel', () => { window.__wheels = (window.__wheels || 0) + 1; }); 1")
        qir_window.ctrl_wheel(d, 400, 400)
        time.sleep(1.0)
        check(
            dt.evaluate("devicePixelRatio") == 1 and dt.evaluate("innerWidth") == 1480,
            "Ctrl + wheel does not zoom (ratio %s)" % dt.evaluate("devicePixelRatio"),
        )

        # Navigation away from the application origin is refused.
        dt.evaluate("location.href = 'file:///etc/hostname'; 1")
        time.sleep(1.0)
        check(any(p.get("url", "").startswith("qir://app/") for p in app.pages()), "top-level navigation refused")
        dt.close()

        qir_window.close_window(d, w)
        status = app.wait(30)
        check(status == 0, "exit status 0 after the window is closed (got %s)" % status)

        # The profile and the state file live in the per-user data folder and survive a restart.
        data = os.path.join(app.home, "data", "ru.qir.desktop")
        check(os.path.isfile(os.path.join(data, "desktop_state.json")), "desktop_state.json is in the data folder")
        check(os.path.isdir(os.path.join(data, "WebView")), "the browser profile is in the data folder")
        again = qir_window.App(exe, xvfb.display, env, home=app.home)
        try:
            dt = qir_window.DevTools(again.wait_for_page(INDEX)["webSocketDebuggerUrl"])
            dt.wait_loaded(INDEX)
            check(dt.evaluate("localStorage.getItem('persisted')") == "да", "local storage survives a restart")
            check(
                dt.evaluate("window.qirHost.invoke('load_state_entry', {key: 'smoke'})") == "Привет",
                "the state file survives a restart",
            )
            dt.close()
        finally:
            again.stop()
        if check.failures:
            print(app.output())
    finally:
        if app:
            app.stop()
        xvfb.stop()
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
