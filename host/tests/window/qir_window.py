"""Drives the real qir-desktop window: a private Xvfb display, a fresh home, the browser view's
remote debugging (DevTools protocol over a minimal WebSocket client) and X11 window access."""
import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import urllib.request


class Checks:
    """Named checks that print as they run and are counted at the end."""

    def __init__(self):
        self.failures = []

    def __call__(self, condition, what):
        print(("ok    " if condition else "FAIL  ") + what)
        if not condition:
            self.failures.append(what)
        return condition


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Xvfb:
    """An Xvfb server on a display number it picks itself (-displayfd), optionally with a
    window manager (openbox) that frames windows and enforces their size hints."""

    def __init__(self, window_manager=False):
        self.wm = None
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(w,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(w)
        data = b""
        deadline = time.time() + 30
        while not data.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(r, 64)
            if not chunk:
                break
            data += chunk
        os.close(r)
        if not data.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + data.decode().strip()
        if window_manager:
            self._start_window_manager()

    def _start_window_manager(self):
        from Xlib import X, display as xdisplay

        self.wm = subprocess.Popen(
            ["openbox", "--sm-disable"],
            env=dict(os.environ, DISPLAY=self.display),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        d = xdisplay.Display(self.display)
        check = d.intern_atom("_NET_SUPPORTING_WM_CHECK")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if d.screen().root.get_full_property(check, X.AnyPropertyType):
                d.close()
                return
            time.sleep(0.05)
        d.close()
        raise RuntimeError("the window manager did not start")

    def stop(self):
        if self.wm and self.wm.poll() is None:
            self.wm.terminate()
            self.wm.wait(10)
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class App:
    """qir-desktop started with a fresh home and remote debugging on a free port."""

    def __init__(self, exe, display, extra_env=None, home=None, user=None):
        """`user`: (uid, gid) to run as instead of the caller, with the engine's sandbox on."""
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="qir-home-")
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_SESSION"))}
        env.update(
            {
                "HOME": self.home,
                "XDG_DATA_HOME": os.path.join(self.home, "data"),
                "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
                "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
                "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
                "DISPLAY": display,
                "QT_QPA_PLATFORM": "xcb",
                "QTWEBENGINE_REMOTE_DEBUGGING": "127.0.0.1:%d" % self.port,
            }
        )
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        command = [exe]
        if user:
            for root, dirs, files in os.walk(self.home):
                for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                    os.chown(name, *user)
            command = ["setpriv", "--reuid=%d" % user[0], "--regid=%d" % user[1], "--clear-groups", exe]
            env.pop("QTWEBENGINE_DISABLE_SANDBOX", None)
        elif os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        env.update(extra_env or {})
        self.env = env
        self.log = open(os.path.join(self.home, "app.log"), "a+b")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            command, env=env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True
        )

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def pages(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % self.port, timeout=2) as r:
            return json.load(r)

    def wait_for_page(self, url, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("qir-desktop exited with %s:\n%s" % (self.proc.returncode, self.output()))
            try:
                for p in self.pages():
                    if p.get("type") == "page" and p.get("url") == url:
                        return p
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("page %s did not appear:\n%s" % (url, self.output()))

    def wait(self, timeout):
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.log.close()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def process_tree(self):
        """The host and every process below it (the browser view's helpers)."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
        out, todo = [], [self.proc.pid]
        while todo:
            pid = todo.pop()
            out.append(pid)
            todo.extend(children.get(pid, []))
        return out


class DevTools:
    """A minimal DevTools protocol client over one WebSocket (RFC 6455, text frames)."""

    def __init__(self, ws_url, timeout=30):
        assert ws_url.startswith("ws://")
        hostport, path = ws_url[5:].split("/", 1)
        host, port = hostport.split(":")
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (
                "GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, hostport, key)
            ).encode()
        )
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("DevTools closed the connection")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError("WebSocket upgrade refused: %r" % head[:200])
        self.buf = head.split(b"\r\n\r\n", 1)[1]
        self.next_id = 1

    def _recv_exact(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(max(65536, n - len(self.buf)))
            if not chunk:
                raise RuntimeError("DevTools closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        n = len(payload)
        if n < 126:
            header = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x81, 0xFE, n)
        else:
            header = struct.pack("!BBQ", 0x81, 0xFF, n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload)) if n < 4096 else _mask_fast(payload, mask)
        self.sock.sendall(header + mask + masked)

    def _recv_message(self):
        parts = []
        while True:
            b0, b1 = self._recv_exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._recv_exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._recv_exact(8))[0]
            data = self._recv_exact(n)
            opcode = b0 & 0x0F
            if opcode == 0x8:
                raise RuntimeError("DevTools closed the WebSocket")
            if opcode in (0x9, 0xA):
                continue
            parts.append(data)
            if b0 & 0x80:
                return b"".join(parts).decode()

    def call(self, method, **params):
        mid = self.next_id
        self.next_id += 1
        self._send(json.dumps({"id": mid, "method": method, "params": params}))
        while True:
            msg = json.loads(self._recv_message())
            if msg.get("id") == mid:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"]))
                return msg["result"]

    def evaluate(self, expression, user_gesture=False):
        """Evaluates an expression in the page, awaiting a promise; returns its JSON value.
        `user_gesture`: the page sees it as run from a user's click."""
        r = self.call(
            "Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True, userGesture=user_gesture
        )
        if "exceptionDetails" in r:
            raise RuntimeError("page error: %s" % json.dumps(r["exceptionDetails"])[:500])
        return r["result"].get("value")

    def wait_loaded(self, url, timeout=60):
        """Waits until the page shows `url` and has loaded; the first document (about:blank) may
        vanish under an evaluation, which is retried."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.evaluate("location.href === %s && document.readyState === 'complete'" % json.dumps(url)):
                    return
            except RuntimeError:
                pass
            time.sleep(0.02)
        raise RuntimeError("%s did not load" % url)

    def close(self):
        self.sock.close()


def _mask_fast(payload, mask):
    n = len(payload)
    key = int.from_bytes((mask * (n // 4 + 1))[:n], "little")
    return (int.from_bytes(payload, "little") ^ key).to_bytes(n, "little")


def find_window(display, pid, title, timeout=30):
    """The top-level X11 window of `pid` titled `title` (python3-xlib)."""
    from Xlib import X, display as xdisplay

    d = xdisplay.Display(display)
    net_pid = d.intern_atom("_NET_WM_PID")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        # Top-level windows, and their children when a window manager has framed them.
        todo = [(w, 0) for w in d.screen().root.query_tree().children]
        while todo:
            w, depth = todo.pop()
            try:
                prop = w.get_full_property(net_pid, X.AnyPropertyType)
                if prop and prop.value[0] == pid and w.get_wm_name() == title:
                    return d, w
                if depth < 2:
                    todo.extend((c, depth + 1) for c in w.query_tree().children)
            except Exception:
                continue
        time.sleep(0.1)
    raise RuntimeError("no window titled %r for pid %d" % (title, pid))


def window_message(d, w, name, values):
    """Sends the window manager a client message about `w` (EWMH / ICCCM requests)."""
    from Xlib import X
    from Xlib.protocol import event

    ev = event.ClientMessage(window=w, client_type=d.intern_atom(name), data=(32, (list(values) + [0] * 5)[:5]))
    d.screen().root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    d.sync()


def request_size(d, w, width, height):
    """Asks the window manager to resize `w`, as a user dragging its border would."""
    window_message(d, w, "_NET_MOVERESIZE_WINDOW", [(1 << 10) | (1 << 11) | 10, 0, 0, width, height])


def minimize(d, w):
    window_message(d, w, "WM_CHANGE_STATE", [3])  # IconicState


def wm_state(d, w):
    """1 = normal, 3 = iconic (minimized)."""
    from Xlib import X

    p = w.get_full_property(d.intern_atom("WM_STATE"), X.AnyPropertyType)
    return p.value[0] if p else None


def active_window(d):
    from Xlib import X

    p = d.screen().root.get_full_property(d.intern_atom("_NET_ACTIVE_WINDOW"), X.AnyPropertyType)
    return p.value[0] if p else None


def wait_until(predicate, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def close_window(d, w):
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
    from Xlib import X
    from Xlib.protocol import event

    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    ev = event.ClientMessage(window=w, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    w.send_event(ev, event_mask=X.NoEventMask)
    d.sync()


def click(d, w, x, y):
    """A real left click at (x, y) inside window `w` (XTEST)."""
    from Xlib import X
    from Xlib.ext import xtest

    pos = w.translate_coords(d.screen().root, 0, 0)
    xtest.fake_input(d, X.MotionNotify, x=x - pos.x, y=y - pos.y)
    d.sync()
    time.sleep(0.2)
    xtest.fake_input(d, X.ButtonPress, 1)
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()


def ctrl_wheel(d, x, y, button=4, times=3):
    """Ctrl held while the wheel turns over (x, y) of the screen (XTEST)."""
    from Xlib import X, XK
    from Xlib.ext import xtest

    ctrl = d.keysym_to_keycode(XK.string_to_keysym("Control_L"))
    xtest.fake_input(d, X.MotionNotify, x=x, y=y)
    d.sync()
    time.sleep(0.2)
    xtest.fake_input(d, X.KeyPress, ctrl)
    for _ in range(times):
        xtest.fake_input(d, X.ButtonPress, button)
        xtest.fake_input(d, X.ButtonRelease, button)
    xtest.fake_input(d, X.KeyRelease, ctrl)
    d.sync()


class DragResult:
    """What the target answered: whether it took the drag, and the action it named in its
    status and in its finish message (None when it sent none)."""

    def __init__(self, accepted, status_action, finished_action):
        self.accepted = accepted
        self.status_action = status_action
        self.finished_action = finished_action

    def __repr__(self):
        return "DragResult(accepted=%s, status=%s, finished=%s)" % (
            self.accepted,
            self.status_action,
            self.finished_action,
        )


def drag_file(d, w, uri, x, y, action="copy", offered=None, timeout=5):
    """Drags `uri` (text/uri-list) over (x, y) of window `w` with the XDND protocol (version 5)
    and drops it if the window accepts. `action` is the action the source asks for ("copy" or
    "move"); `offered` lists every action it allows (XdndActionList), as file managers do.
    Like a file manager, the source deletes a local file when the target answers "move"."""
    from Xlib import X, Xatom
    from Xlib.protocol import event

    atom = d.intern_atom
    root = d.screen().root
    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    source.set_selection_owner(atom("XdndSelection"), X.CurrentTime)
    uri_list = atom("text/uri-list")
    actions = {"copy": atom("XdndActionCopy"), "move": atom("XdndActionMove")}
    names = {v: k for k, v in actions.items()}
    if offered:
        source.change_property(atom("XdndActionList"), Xatom.ATOM, 32, [actions[a] for a in offered])

    def send(name, values):
        ev = event.ClientMessage(window=w, client_type=atom(name), data=(32, (list(values) + [0] * 5)[:5]))
        w.send_event(ev)
        d.sync()

    def wait_for(name):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while d.pending_events():
                ev = d.next_event()
                if ev.type == X.SelectionRequest:  # the target reads the dragged data
                    ev.requestor.change_property(ev.property, ev.target, 8, (uri + "\r\n").encode())
                    ev.requestor.send_event(
                        event.SelectionNotify(
                            time=ev.time,
                            requestor=ev.requestor,
                            selection=ev.selection,
                            target=ev.target,
                            property=ev.property,
                        )
                    )
                    d.sync()
                elif ev.type == X.ClientMessage and ev.client_type == atom(name):
                    return ev
            time.sleep(0.02)
        return None

    # Positions are in root coordinates; (x, y) is inside the window.
    pos = w.translate_coords(root, 0, 0)
    send("XdndEnter", [source.id, 5 << 24, uri_list, 0, 0])
    send("XdndPosition", [source.id, 0, ((x - pos.x) << 16) | (y - pos.y), X.CurrentTime, actions[action]])
    status = wait_for("XdndStatus")
    accepted = bool(status and status.data[1][1] & 1)
    status_action = names.get(status.data[1][4], status.data[1][4]) if accepted else None
    finished_action = None
    if accepted:
        send("XdndDrop", [source.id, 0, X.CurrentTime])
        finished = wait_for("XdndFinished")
        if finished and finished.data[1][1] & 1:
            finished_action = names.get(finished.data[1][2], finished.data[1][2])
    else:
        send("XdndLeave", [source.id, 0])
    if finished_action == "move" and uri.startswith("file://"):
        os.remove(urllib.request.url2pathname(uri[len("file://") :]))
    source.destroy()
    d.sync()
    return DragResult(accepted, status_action, finished_action)
