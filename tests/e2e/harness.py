"""Runs the real corvelle binary from outside, the way a user's desktop would.

Each test class gets a private X server (Xvfb, optionally with the openbox window manager), a
private set of user folders (HOME and the XDG base directories) with a recording URL handler
registered as the system default for web, mail, phone and sign-in links, and the fake HTTPS
service at the origin the test build was configured with. The program under test is started
with that environment and nothing else; what it does is observed only from outside: requests the
service received, addresses handed to the recording handler, the X window, screenshots and the
process exit code.

Configuration comes from the environment that ctest sets:
  CORVELLE_BINARY           the corvelle executable of a test build
  CORVELLE_TEST_CA_DIR      the folder with ca.pem, server.pem and server.key
  CORVELLE_SERVICE_ORIGIN   the service origin the binary was built with
  CORVELLE_E2E_ARTIFACTS    where screenshots and logs are kept (optional)
"""

import base64
import contextlib
import ctypes
import ctypes.util
import html.parser
import ipaddress
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import fake_service
import foreign_site


def _is_ip_address(text):
    try:
        ipaddress.ip_address(text)
    except ValueError:
        return False
    return True


VERSION = "0.1.2"
WINDOW_TITLE = "Corvelle " + VERSION

SERVICE_ORIGIN = os.environ.get("CORVELLE_SERVICE_ORIGIN", "https://127.0.0.1:18443")
_origin = urllib.parse.urlsplit(SERVICE_ORIGIN)
SERVICE_HOST = _origin.hostname
SERVICE_PORT = _origin.port or 443
APP_URL = SERVICE_ORIGIN + "/app"
# An IP address has no sub-domains: with such a service host the www. form is no address at all.
SERVICE_HOST_IS_IP = _is_ip_address(SERVICE_HOST)
WWW_ORIGIN = f"https://www.{SERVICE_HOST}:{SERVICE_PORT}"
START_PAGE_URL = "corvelle-shell://corvelle.localhost/index.html"

# Schemes the recording handler stands in for: everything the program may hand to the system,
# and a few it must never hand over, so that a launch of one would show. The program registers
# itself for its own scheme when it starts, which replaces the recorder there.
RECORDED_SCHEMES = ("http", "https", "mailto", "tel", "corvelle", "about", "smb")

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDER = os.path.join(HERE, "record-launch.sh")

# Engine settings that make WebKitGTK dependable on a virtual X server without a GPU.
ENGINE_ENV = {
    "LIBGL_ALWAYS_SOFTWARE": "1",
    "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
}


# ---- small helpers ----

def require_tools(*names):
    """A missing tool fails the test: a skipped end-to-end suite would look like a green one."""
    missing = [name for name in names if shutil.which(name) is None]
    if missing:
        raise AssertionError("tools needed by the end-to-end tests are missing: "
                             + ", ".join(missing) + " (run scripts/install-deps.sh)")


def require_configuration():
    binary = os.environ.get("CORVELLE_BINARY", "")
    ca_dir = os.environ.get("CORVELLE_TEST_CA_DIR", "")
    if not binary or not os.access(binary, os.X_OK):
        raise AssertionError(f"CORVELLE_BINARY does not name an executable: {binary!r}")
    for name in ("ca.pem", "server.pem", "server.key"):
        if not os.path.isfile(os.path.join(ca_dir, name)):
            raise AssertionError(f"CORVELLE_TEST_CA_DIR lacks {name}: {ca_dir!r} "
                                 "(make it with tests/e2e/make-test-ca.sh)")
    return binary, ca_dir


def wait_until(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def artifacts_dir():
    folder = os.environ.get("CORVELLE_E2E_ARTIFACTS") or os.path.join(
        tempfile.gettempdir(), "corvelle-e2e-artifacts")
    os.makedirs(folder, exist_ok=True)
    return folder


def tied_to_this_process(command):
    """The command, set to be killed when this test process ends however it ends (a timeout of
    the test runner included), so that no X server or program outlives its test."""
    return ["setpriv", "--pdeathsig", "KILL", "--", *command]


def _stop_process(process, grace=3.0):
    """Ends a process this harness started, and its process group, by id."""
    if process is None:
        return
    if process.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    # Helpers of the process (the web engine's own processes) share its group.
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(process.pid, signal.SIGKILL)
    with contextlib.suppress(subprocess.TimeoutExpired):
        process.wait(timeout=5)


# ---- the X server ----

class XvfbEnded(AssertionError):
    """Xvfb ended before it reported the display it took."""


class Display:
    """A private Xvfb, numbered by the server itself, optionally with openbox managing windows."""

    def __init__(self, width=1600, height=1000, window_manager=False):
        self.width = width
        self.height = height
        self.window_manager = window_manager
        self.name = None
        self._xvfb = None
        self._wm = None
        self._wm_home = None

    def start(self):
        # Xvfb servers started side by side (one per module, each in a network namespace of its
        # own) share the lock files in /tmp, and one that meets another's half-made lock file ends
        # instead of taking another number: a start a moment later gets through.
        for attempt in range(3):
            try:
                return self._start_once()
            except XvfbEnded:
                if attempt == 2:
                    raise
                time.sleep(0.1 + 0.2 * random.random())

    def _start_once(self):
        read_end, write_end = os.pipe()
        try:
            self._xvfb = subprocess.Popen(
                tied_to_this_process(
                    ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                     f"{self.width}x{self.height}x24", "-nolisten", "tcp", "-noreset"]),
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
            os.close(write_end)
            write_end = None
            number = b""
            deadline = time.monotonic() + 20
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                    raise AssertionError("Xvfb did not report a display number")
                chunk = os.read(read_end, 16)
                if not chunk:
                    self._xvfb.wait()
                    raise XvfbEnded("Xvfb ended before reporting a display number")
                number += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.name = ":" + number.decode().strip()
        if self.window_manager:
            self._start_window_manager()
        return self

    def env(self):
        return {"DISPLAY": self.name}

    def _start_window_manager(self):
        self._wm_home = tempfile.mkdtemp(prefix="corvelle-e2e-openbox-")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.name,
               "HOME": self._wm_home, "XDG_CONFIG_HOME": self._wm_home}
        self._wm = subprocess.Popen(tied_to_this_process(["openbox", "--sm-disable"]), env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(self._window_manager_ready, 15, "openbox to manage the screen", 0.1)

    def _window_manager_ready(self):
        if self._wm.poll() is not None:
            raise AssertionError(f"openbox ended with status {self._wm.returncode}")
        result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self._env(),
                                capture_output=True, text=True)
        return "window id" in result.stdout

    def _env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.name}

    def run_x_tool(self, args, timeout=20):
        """Runs an X client (xprop, xwininfo...) on this display and returns its output."""
        return subprocess.run(list(map(str, args)), env=self._env(), capture_output=True,
                              text=True, timeout=timeout).stdout

    def xdotool(self, *args, timeout=20):
        result = subprocess.run(["xdotool", *map(str, args)], env=self._env(),
                                capture_output=True, text=True, timeout=timeout)
        return result

    def screenshot(self, path, window="root"):
        """Captures the screen (or one window) once, as a PPM that `read_ppm` reads without any
        imaging library, and keeps a PNG of the same picture at `path` for people to look at."""
        ppm = os.path.splitext(path)[0] + ".ppm"
        subprocess.run(["import", "-window", str(window), "-depth", "8", ppm], env=self._env(),
                       check=True, capture_output=True, timeout=30)
        subprocess.run(["convert", ppm, path], check=True, capture_output=True, timeout=30)
        return read_ppm(ppm)

    def stop(self):
        _stop_process(self._wm)
        _stop_process(self._xvfb)
        self._wm = None
        self._xvfb = None
        if self._wm_home is not None:
            shutil.rmtree(self._wm_home, ignore_errors=True)
            self._wm_home = None


class Image:
    """An RGB picture with the few questions the tests ask of a screenshot."""

    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels  # bytes, RGB, row after row

    def at(self, x, y):
        offset = (y * self.width + x) * 3
        return "#" + self.pixels[offset:offset + 3].hex()

    def _row(self, y, x0=0, x1=None):
        x1 = self.width if x1 is None else x1
        return self.pixels[(y * self.width + x0) * 3:(y * self.width + x1) * 3]

    @staticmethod
    def _positions(row, colour):
        """Pixel indexes in `row` whose colour is `colour`."""
        pattern = re.compile(b"(?=" + re.escape(bytes.fromhex(colour.lstrip("#"))) + b")")
        return [match.start() // 3 for match in pattern.finditer(row) if match.start() % 3 == 0]

    def count(self, colour, region=None):
        """How many pixels within `region` (x0, y0, x1, y1) have `colour` ("#rrggbb")."""
        x0, y0, x1, y1 = region or (0, 0, self.width, self.height)
        return sum(len(self._positions(self._row(y, x0, x1), colour)) for y in range(y0, y1))

    def bounds(self, colour):
        """The smallest box (x0, y0, x1, y1) holding every pixel of `colour`, or None."""
        box = None
        for y in range(self.height):
            xs = self._positions(self._row(y), colour)
            if xs:
                found = (xs[0], y, xs[-1] + 1, y + 1)
                box = found if box is None else _union(box, found)
        return box

    def solid_bounds(self, colour, min_run):
        """The smallest box holding every horizontal run of at least `min_run` pixels of
        `colour`: filled shapes count, thin strokes such as text do not."""
        box = None
        for y in range(self.height):
            xs = self._positions(self._row(y), colour)
            start = 0
            for index in range(1, len(xs) + 1):
                if index == len(xs) or xs[index] != xs[index - 1] + 1:
                    if index - start >= min_run:
                        found = (xs[start], y, xs[index - 1] + 1, y + 1)
                        box = found if box is None else _union(box, found)
                    start = index
        return box


def _union(a, b):
    return (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))


def read_ppm(path):
    with open(path, "rb") as handle:
        data = handle.read()
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position) + 1
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise AssertionError(f"unexpected image format in {path}: {fields}")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[position + 1:position + 1 + width * height * 3]
    return Image(width, height, pixels)


# ---- closing a window the way a window manager does ----

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def request_window_close(display_name, window_id):
    """Sends WM_DELETE_WINDOW to the window, as a window manager does when the user clicks the
    close button; the toolkit turns it into its ordinary close request."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display_name.encode())
    if not connection:
        raise AssertionError(f"cannot open X display {display_name}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window_id
        event.xclient.message_type = xlib.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(connection, window_id, 0, 0, ctypes.byref(event)):
            raise AssertionError("XSendEvent refused the close request")
        xlib.XFlush(connection)
    finally:
        xlib.XCloseDisplay(connection)


# ---- the user's folders and the recording URL handler ----

def _exec_quote(argument):
    """One argument of a desktop entry's Exec key, quoted as the desktop entry format asks."""
    escaped = re.sub(r'(["`$\\])', r"\\\1", argument).replace("%", "%%")
    return f'"{escaped}"'


class UserFolders:
    """HOME and the XDG base directories of one run, with the recording URL handler installed
    as the default application for every scheme the program may hand to the system."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="corvelle-e2e-home-")
        self.home = self._folder("home")
        self.config = self._folder("config")
        self.data = self._folder("data")
        self.cache = self._folder("cache")
        self.runtime = self._folder("runtime")
        os.chmod(self.runtime, 0o700)
        self.launch_log = os.path.join(self.root, "launches.log")
        self._install_recorder()

    def _folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        return path

    def _install_recorder(self):
        applications = os.path.join(self.data, "applications")
        os.makedirs(applications)
        desktop_id = "corvelle-e2e-recorder.desktop"
        # Folders too: the program shows a download's folder with the system's file manager.
        handled = [f"x-scheme-handler/{scheme}" for scheme in RECORDED_SCHEMES]
        handled.append("inode/directory")
        handled.append("text/plain")
        mime_types = "".join(f"{mime_type};" for mime_type in handled)
        with open(os.path.join(applications, desktop_id), "w") as entry:
            entry.write("[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Corvelle end-to-end recorder\n"
                        f"Exec={_exec_quote(RECORDER)} {_exec_quote(self.launch_log)} %u\n"
                        "NoDisplay=true\n"
                        f"MimeType={mime_types}\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as mimeapps:
            mimeapps.write("[Default Applications]\n")
            for mime_type in handled:
                mimeapps.write(f"{mime_type}={desktop_id}\n")

    def launches(self):
        """Every address handed to the recording handler, in order."""
        try:
            with open(self.launch_log, encoding="utf-8") as log:
                text = log.read()
        except FileNotFoundError:
            return []
        # A line is complete once its newline is written.
        return text.split("\n")[:-1]

    def env(self):
        return {
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
        }

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


# ---- the program ----

class Program:
    """One run of the corvelle binary."""

    def __init__(self, binary, display, folders, extra_env=None, log_name="corvelle",
                 arguments=()):
        self.binary = binary
        self.arguments = list(arguments)
        self.display = display
        self.folders = folders
        self.extra_env = dict(extra_env or {})
        self.log_path = os.path.join(artifacts_dir(), f"{log_name}.log")
        self.process = None
        self._window = None

    def env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "GDK_BACKEND": "x11",
            # No session bus: nothing of the tester's desktop session can leak into the run,
            # and nothing is started on demand behind the harness's back.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.folders.root, "no-bus"),
            "NO_AT_BRIDGE": "1",
        }
        env.update(ENGINE_ENV)
        env.update(self.display.env())
        env.update(self.folders.env())
        env.update(self.extra_env)
        return env

    def start(self):
        log = open(self.log_path, "wb")
        try:
            # setpriv runs the binary in its own place: the process id is the program's.
            self.process = subprocess.Popen(tied_to_this_process([self.binary, *self.arguments]),
                                            env=self.env(),
                                            cwd=self.folders.home,
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            start_new_session=True)
        finally:
            log.close()
        return self

    def running(self):
        return self.process is not None and self.process.poll() is None

    def window(self, timeout=20):
        """The X id of the program's visible top-level window."""
        if self._window is None:
            def find():
                if not self.running():
                    raise AssertionError(f"corvelle ended with status {self.process.returncode} "
                                         f"before showing a window; log: {self.log_tail()}")
                result = self.display.xdotool("search", "--onlyvisible", "--pid",
                                              self.process.pid, "--name", "^Corvelle")
                ids = result.stdout.split()
                return ids[0] if ids else None
            self._window = int(wait_until(find, timeout, "the program's window", 0.1))
        return self._window

    def window_name(self):
        return self.display.xdotool("getwindowname", self.window()).stdout.rstrip("\n")

    def window_geometry(self):
        """(x, y, width, height) of the window as the X server has it."""
        output = self.display.xdotool("getwindowgeometry", "--shell", self.window()).stdout
        values = dict(line.split("=", 1) for line in output.split() if "=" in line)
        return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def click(self, x, y, button=1, holding=()):
        """A real pointer click at (x, y) inside the window: the engine sees a user gesture.
        `button` 2 is the middle one; `holding` names keys held down meanwhile ("ctrl")."""
        window = self.window()
        result = self.display.xdotool("mousemove", "--window", window, x, y)
        if result.returncode != 0:
            raise AssertionError(f"xdotool mousemove failed: {result.stderr}")
        # Let the page see the pointer arrive before the button goes down, as with a hand.
        time.sleep(0.1)
        for key in holding:
            self.display.xdotool("keydown", key)
        try:
            result = self.display.xdotool("click", str(button))
        finally:
            for key in reversed(holding):
                self.display.xdotool("keyup", key)
        if result.returncode != 0:
            raise AssertionError(f"xdotool click failed: {result.stderr}")

    def request_close(self):
        request_window_close(self.display.name, self.window())

    def wait_exit(self, timeout=20):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"corvelle did not end within {timeout} s") from None

    def log_tail(self, lines=20):
        try:
            with open(self.log_path, errors="replace") as log:
                return "".join(log.readlines()[-lines:])
        except OSError:
            return ""

    def stop(self):
        _stop_process(self.process)


# ---- the web engine's remote inspector ----

class _TargetListParser(html.parser.HTMLParser):
    """Reads the inspector server's list page: a target URL and its WebSocket path per row."""

    def __init__(self):
        super().__init__()
        self.targets = []
        self._in_url = False
        self._url = None

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "div" and attributes.get("class") == "targeturl":
            self._in_url = True
        onclick = attributes.get("onclick") or ""
        if tag == "input" and "/socket/" in onclick and self._url is not None:
            start = onclick.index("/socket/")
            end = onclick.index("'", start)
            self.targets.append((self._url, onclick[start:end]))
            self._url = None

    def handle_data(self, data):
        if self._in_url:
            self._url = (self._url or "") + data

    def handle_endtag(self, tag):
        if tag == "div":
            self._in_url = False


class Inspector:
    """A minimal client of WebKitGTK's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER): it runs
    scripts in the page from outside, for pages that carry no test code of their own."""

    def __init__(self, port, host="127.0.0.1"):
        self.host = host
        self.port = port
        self._socket = None
        self._buffer = b""
        self._target = None
        self._ids = 0

    def targets(self):
        with urllib.request.urlopen(f"http://{self.host}:{self.port}/", timeout=5) as response:
            parser = _TargetListParser()
            parser.feed(response.read().decode("utf-8", "replace"))
            return parser.targets

    def attach(self, url_prefix, timeout=20):
        def find():
            try:
                return next((path for url, path in self.targets() if url.startswith(url_prefix)),
                            None)
            except OSError:
                return None
        path = wait_until(find, timeout, f"an inspectable page at {url_prefix}", 0.2)
        self._connect(path)
        deadline = time.monotonic() + timeout
        while self._target is None:
            message = self._receive(deadline)
            if message.get("method") == "Target.targetCreated":
                info = message["params"]["targetInfo"]
                if info.get("type") == "page":
                    self._target = info["targetId"]
        return self

    def evaluate(self, expression, timeout=15):
        """Evaluates an expression in the page and returns its value (JSON-compatible)."""
        self._ids += 1
        inner_id = self._ids
        inner = json.dumps({"id": inner_id, "method": "Runtime.evaluate",
                            "params": {"expression": expression, "returnByValue": True}})
        self._ids += 1
        self._send(json.dumps({"id": self._ids, "method": "Target.sendMessageToTarget",
                               "params": {"targetId": self._target, "message": inner}}))
        deadline = time.monotonic() + timeout
        while True:
            message = self._receive(deadline)
            if message.get("method") != "Target.dispatchMessageFromTarget":
                if "error" in message:
                    raise AssertionError(f"the inspector refused a request: {message['error']}")
                continue
            reply = json.loads(message["params"]["message"])
            if reply.get("id") != inner_id:
                continue
            if "error" in reply:
                raise AssertionError(f"the inspector could not evaluate: {reply['error']}")
            result = reply["result"]
            if result.get("wasThrown"):
                raise AssertionError(f"the expression threw: {result['result']}")
            return result["result"].get("value")

    def run(self, body, timeout=15):
        """Runs the body of an async function in the page; returns {"value": ...} or
        {"error": {"name", "message"}} once its promise settles."""
        self.evaluate(
            "(window.__e2eInspector = {pending: true}, (async () => {" + body + "})().then("
            "(value) => { window.__e2eInspector = {value: value === undefined ? null : value}; },"
            "(error) => { window.__e2eInspector = {error: {name: error && error.name,"
            " message: error && error.message !== undefined ? error.message : String(error)}}; }"
            "), 0)")

        def settled():
            outcome = json.loads(self.evaluate("JSON.stringify(window.__e2eInspector)"))
            return None if outcome.get("pending") else outcome
        return wait_until(settled, timeout, "the inspected page's script to settle", 0.05)

    def close(self):
        if self._socket is not None:
            with contextlib.suppress(OSError):
                self._socket.close()
            self._socket = None

    # WebSocket framing (RFC 6455), just enough for text messages.

    def _connect(self, path):
        self._socket = socket.create_connection((self.host, self.port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self._socket.sendall((f"GET {path} HTTP/1.1\r\nHost: {self.host}:{self.port}\r\n"
                              "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                              f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                             .encode())
        while b"\r\n\r\n" not in self._buffer:
            chunk = self._socket.recv(4096)
            if not chunk:
                raise AssertionError("the inspector closed the connection during the handshake")
            self._buffer += chunk
        head, self._buffer = self._buffer.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise AssertionError(f"the inspector refused the WebSocket: {head[:200]!r}")

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        masked = bytes(byte ^ mask[index % 4] for index, byte in enumerate(data))
        self._socket.sendall(header + mask + masked)

    def _read(self, count, deadline):
        while len(self._buffer) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("timed out waiting for the inspector")
            self._socket.settimeout(remaining)
            try:
                chunk = self._socket.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise AssertionError("the inspector closed the connection")
            self._buffer += chunk
        data, self._buffer = self._buffer[:count], self._buffer[count:]
        return data

    def _receive(self, deadline):
        message = b""
        while True:
            first, second = self._read(2, deadline)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2, deadline))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8, deadline))[0]
            mask = self._read(4, deadline) if second & 0x80 else None
            payload = self._read(length, deadline)
            if mask:
                payload = bytes(byte ^ mask[index % 4] for index, byte in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise AssertionError("the inspector closed the connection")
            if opcode in (0x9, 0xA):
                continue  # ping / pong
            message += payload
            if first & 0x80:
                return json.loads(message.decode())


def free_port():
    """A TCP port on the loopback interface that nobody listens on right now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# ---- the network of an offline run ----

CLONE_NEWNET = 0x40000000


def enter_offline_network():
    """Moves this test process into a network namespace of its own with only the loopback
    interface up and no default route: the system then reports no connection (the engine's
    navigator.onLine is false), while the service, the X server and the program still reach
    each other on 127.0.0.1. Every process and thread started afterwards shares it."""
    if os.geteuid() != 0:
        raise AssertionError("the offline tests need root to make a network namespace")
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        error = ctypes.get_errno()
        raise AssertionError(f"unshare(CLONE_NEWNET) failed: {os.strerror(error)}")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, capture_output=True)


def go_online():
    """Gives the namespace a default route: the system now reports a connection."""
    subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True,
                   capture_output=True)


# ---- the test case base ----

class ProgramTestCase(unittest.TestCase):
    """Starts the display, the fake service and one run of the program for the whole class, and
    tears everything down afterwards, whatever happened."""

    window_manager = False
    offline = False
    wait_for_app = True
    program_env = {}
    program_arguments = ()

    @classmethod
    def setUpClass(cls):
        require_tools("Xvfb", "xdotool", "xprop", "openssl", "import", "convert", "ip", "setpriv")
        if cls.window_manager:
            require_tools("openbox")
        binary, ca_dir = require_configuration()
        if cls.offline:
            enter_offline_network()
        if not fake_service.port_is_free(SERVICE_HOST, SERVICE_PORT):
            raise AssertionError(f"port {SERVICE_PORT} is taken; is another run going on?")

        cls.display = Display(window_manager=cls.window_manager).start()
        cls.addClassCleanup(cls.display.stop)
        cls.service = fake_service.FakeService(
            os.path.join(ca_dir, "server.pem"), os.path.join(ca_dir, "server.key"),
            SERVICE_HOST, SERVICE_PORT).start()
        cls.addClassCleanup(cls.service.stop)
        # Another site, on a host the gate never allows, for the service's pages to embed.
        cls.foreign = foreign_site.ForeignSite(
            os.path.join(ca_dir, "server.pem"), os.path.join(ca_dir, "server.key")).start()
        cls.addClassCleanup(cls.foreign.stop)
        cls.folders = UserFolders()
        cls.addClassCleanup(cls.folders.remove)
        cls.prepare_folders(cls.folders)

        # The engine's remote inspector lets a test reach pages without test code of their own
        # (the start page, the engine's error pages).
        cls.inspector_port = free_port()
        extra_env = dict(cls.program_env)
        extra_env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{cls.inspector_port}"
        cls.started_at = time.monotonic()
        cls.program = Program(binary, cls.display, cls.folders, extra_env,
                              log_name=cls.__module__ + "." + cls.__name__,
                              arguments=cls.program_arguments).start()
        cls.addClassCleanup(cls.program.stop)
        cls.program.window()
        cls.page = None
        if cls.wait_for_app:
            cls.page = cls.service.wait_for_load("/app", timeout=30)

    @classmethod
    def prepare_folders(cls, folders):
        """Called once the user's folders exist and before the program starts."""

    # ---- helpers for the tests ----

    def go(self, path, timeout=20):
        """Moves the window to `path` of the service (a script navigation) and returns the new
        page's load. A window that a failed case left on a page without the agent is moved
        through the inspector, so that one failure does not take the following tests along."""
        mark = time.monotonic()
        if self.page is not None and self.page_answers(self.page):
            self.service.send(self.page.page_id, f"location.href = {json.dumps(path)};")
        else:
            inspector = Inspector(self.inspector_port).attach("")
            try:
                inspector.evaluate(f"location.href = {json.dumps(SERVICE_ORIGIN + path)}; 0")
            finally:
                inspector.close()
        return self.arrived(urllib.parse.urlsplit(path).path, mark, timeout)

    def page_answers(self, load, timeout=3):
        try:
            self.service.value(load.page_id, "return 1;", timeout=timeout)
        except AssertionError:
            return False
        return True

    def arrived(self, path, mark, timeout=20):
        load = self.service.wait_for_load(path, timeout=timeout, after=mark)
        type(self).page = load
        return load

    def loads_since(self, mark):
        return [load for load in self.service.loads() if load.time >= mark]

    def wait_for_launch(self, before, timeout=15):
        """Waits for the next address handed to the recording handler after `before` ones."""
        def next_launch():
            launches = self.folders.launches()
            return launches[before:] if len(launches) > before else None
        return wait_until(next_launch, timeout, "an address to reach the system's handler")

    def assert_still_on(self, load, settle=1.0):
        """The window still shows the very page instance of `load`: it answers scripts, and no
        other page has loaded since it did."""
        time.sleep(settle)
        href = self.service.value(load.page_id, "return location.href;", timeout=10)
        self.assertEqual(href, load.href)
        later = [other for other in self.loads_since(load.time) if other is not load]
        self.assertEqual(later, [], "another page loaded in the window")

    def screenshot(self, name, window=None):
        path = os.path.join(artifacts_dir(), f"{type(self).__module__}.{name}.png")
        return self.display.screenshot(path, window if window is not None else "root")
