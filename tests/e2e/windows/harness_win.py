"""Runs the real corvelle.exe under Wine, the way a Windows desktop would, with a stand-in web
engine behind the real WebView2 loader.

Each test module gets a private X server with openbox (Wine's top-level windows are real X
windows, framed and placed by the window manager) and a fresh Wine prefix with its own persistent
wineserver. Each test gets a fresh folder for the stand-in runtime: the stand-in appends one JSON
line per thing the program does to the engine to events.jsonl there, and takes commands (raise a
navigation, a web message, a new-window or permission request...) from files the test drops into
its commands folder. The program itself has no test seam: the loader finds the stand-in through
WEBVIEW2_BROWSER_EXECUTABLE_FOLDER as it would find a fixed-version runtime.

Addresses the program hands to the system go through Wine's ShellExecuteExW to winebrowser, which
starts the host's xdg-open: a fake one first in PATH (tests/e2e/record-launch.sh behind a small
wrapper) records them.

Configuration comes from the environment that ctest sets:
  CORVELLE_WINDOWS_BINARY    corvelle.exe of a Windows test build (WebView2Loader.dll beside it)
  CORVELLE_WEBVIEW2_STANDIN  the stand-in runtime folder (holding EBWebView\\x64\\...)
  CORVELLE_SERVICE_ORIGIN    the service origin the program was built with
  CORVELLE_E2E_ARTIFACTS     where logs are kept (optional)
and, for the installer's cases (scripts/test-windows.sh builds both through the release script,
with the test configuration: service origin https://localhost:18443, the test CA, the test
update key):
  CORVELLE_WINDOWS_INSTALLER       the installer of the release build, version 0.1.2
  CORVELLE_WINDOWS_INSTALLER_NEXT  the same program as version 0.2.0
  CORVELLE_TEST_CA_DIR             the test CA's folder (tests/e2e/make-test-ca.sh)
  CORVELLE_TEST_UPDATE_KEY_DIR     the test update key's folder (tests/e2e/make-test-update-key.sh)
"""

import base64
import contextlib
import hashlib
import json
import os
import pwd
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.dirname(HERE)
sys.path.insert(0, E2E)

import harness  # noqa: E402  (the Linux harness: X server, window manager, close requests)

VERSION = harness.VERSION
WINDOW_TITLE = harness.WINDOW_TITLE
START_URL = "http://corvelle.localhost/index.html"
START_PAGE_FILE = os.path.join(E2E, "..", "..", "desktop", "shell", "index.html")
SERVICE_ORIGIN = os.environ.get("CORVELLE_SERVICE_ORIGIN", "https://corvelle.app")
SERVICE_HOST = urllib.parse.urlsplit(SERVICE_ORIGIN).hostname
APP_URL = SERVICE_ORIGIN + "/app"
RECORDER = os.path.join(E2E, "record-launch.sh")

wait_until = harness.wait_until


def windows_path(path):
    """The Windows form of a host path: Wine maps the host's root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def require_configuration():
    binary = os.environ.get("CORVELLE_WINDOWS_BINARY", "")
    standin = os.environ.get("CORVELLE_WEBVIEW2_STANDIN", "")
    if not os.path.isfile(binary):
        raise AssertionError(f"CORVELLE_WINDOWS_BINARY does not name corvelle.exe: {binary!r}")
    if not os.path.isfile(os.path.join(os.path.dirname(binary), "WebView2Loader.dll")):
        raise AssertionError(f"no WebView2Loader.dll beside {binary}")
    runtime = os.path.join(standin, "EBWebView", "x64", "EmbeddedBrowserWebView.dll")
    if not os.path.isfile(runtime):
        raise AssertionError(f"CORVELLE_WEBVIEW2_STANDIN holds no stand-in runtime: {standin!r}")
    return binary, standin


def require_desktop_peer():
    """The test program that plays another program on the desktop
    (tests/unit/single_instance/win32/desktop_peer.cpp): a look-alike listener, a sender of raw
    launches, a reader of boxes."""
    peer = os.environ.get("CORVELLE_DESKTOP_PEER", "")
    if not os.path.isfile(peer):
        raise AssertionError(f"CORVELLE_DESKTOP_PEER does not name the peer program: {peer!r}")
    return peer


# ---- the Wine prefix ----

# A Windows exit status reaches the Unix side as its low byte: 0xC0000142 (STATUS_DLL_INIT_FAILED)
# arrives as 0x42.
WINE_DLL_INIT_FAILED = 0xC0000142 & 0xFF


class WineStartFailed(AssertionError):
    """Wine ended the process while loading it, before any code of the program ran."""


class WinePrefix:
    """A fresh prefix with its own persistent wineserver, and the fake xdg-open in PATH."""

    def __init__(self, display):
        self.display = display
        self.root = tempfile.mkdtemp(prefix="corvelle-e2e-wine-")
        self.path = os.path.join(self.root, "prefix")
        self.bin = os.path.join(self.root, "bin")
        self.launch_log = os.path.join(self.root, "launches.log")
        os.makedirs(self.bin)
        wrapper = os.path.join(self.bin, "xdg-open")
        with open(wrapper, "w") as script:
            script.write(f"#!/bin/sh\nexec {RECORDER} {self.launch_log} \"$@\"\n")
        os.chmod(wrapper, 0o755)

    def env(self):
        return {
            "PATH": self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", "/root"),
            "USER": pwd.getpwuid(os.getuid()).pw_name,
            "LANG": "C.UTF-8",
            "WINEPREFIX": self.path,
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            # No Mono or Gecko prompt: nothing here uses either.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "DISPLAY": self.display.name,
        }

    def start(self):
        os.makedirs(self.path)
        # A persistent server first: programs then start in a fraction of a second.
        subprocess.run(["wineserver", "-p"], env=self.env(), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        log = os.path.join(harness.artifacts_dir(), "wineboot.log")
        with open(log, "wb") as output:
            result = subprocess.run(["wine", "wineboot", "--init"], env=self.env(),
                                    stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                                    timeout=180)
        if result.returncode != 0:
            raise AssertionError(f"wineboot --init failed with {result.returncode}; see {log}")
        return self

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.root, ignore_errors=True)

    def user_folder(self, *parts):
        user = pwd.getpwuid(os.getuid()).pw_name
        return os.path.join(self.path, "drive_c", "users", user, *parts)

    @property
    def app_data(self):
        """%APPDATA% of the prefix's user."""
        return self.user_folder("AppData", "Roaming")

    def launches(self):
        """Every address the fake xdg-open was started with, in order."""
        try:
            with open(self.launch_log, encoding="utf-8") as log:
                return log.read().split("\n")[:-1]
        except FileNotFoundError:
            return []

    @property
    def windows_user_folder(self):
        """The user's profile folder as Windows programs in this prefix see it."""
        return "C:\\users\\" + pwd.getpwuid(os.getuid()).pw_name

    def host_path(self, windows):
        """The host path of a C: path of this prefix."""
        if not windows[:3].upper() == "C:\\":
            raise ValueError(f"not a C: path: {windows!r}")
        return os.path.join(self.path, "drive_c", *windows[3:].split("\\"))

    def run(self, *command, extra_env=None, timeout=120):
        """Runs a Windows command (a program of the prefix or a Windows path) to its end."""
        env = self.env()
        env.update(extra_env or {})
        # Output goes through files, not pipes: a program the command starts (an installer's
        # restart) inherits them and would hold a pipe open long after the command has ended.
        with tempfile.TemporaryFile(dir=self.root) as out, \
                tempfile.TemporaryFile(dir=self.root) as err:
            result = subprocess.run(harness.tied_to_this_process(["wine", *command]), env=env,
                                    cwd=self.root, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            result.stdout, result.stderr = out.read(), err.read()
        return result

    def run_command_line(self, command_line, extra_env=None, timeout=120):
        """Runs one Windows command line exactly as written, quotes included, and returns its
        exit status. Wine would re-quote arguments handed over one by one, so the line goes
        through a batch file, whose lines cmd hands to the program unchanged."""
        if "%" in command_line or "\n" in command_line or "\r" in command_line:
            raise ValueError("the command line must not hold %, CR or LF")
        batch = tempfile.NamedTemporaryFile("w", suffix=".bat", dir=self.root, delete=False,
                                            newline="")
        with batch:
            batch.write("@" + command_line + "\r\n@exit /b %errorlevel%\r\n")
        try:
            return self.run("cmd", "/c", windows_path(batch.name), extra_env=extra_env,
                            timeout=timeout).returncode
        finally:
            os.unlink(batch.name)

    def registry(self, key):
        """The registry tree under `key` ("HKCU\\..."), as `reg export` writes it: a dict from
        each key's path below `key` ("" for the key itself) to its values, a dict from value name
        ("" for the default value) to (type, data): ("sz", text), ("dword", number) or
        ("hex(N)", bytes). None when the key does not exist."""
        output = os.path.join(self.root, "export.reg")
        result = self.run("reg", "export", key, windows_path(output), "/y", timeout=60)
        if result.returncode != 0:
            return None
        try:
            with open(output, "rb") as handle:
                return parse_registry_export(handle.read().decode("utf-16"), key)
        finally:
            os.unlink(output)

    def trust_certificate(self, pem_file):
        """Adds a CA certificate to the prefix's CurrentUser Root store: the registry form of a
        system store, a value "Blob" holding the serialized certificate (its DER under property
        32, CERT_CERT_PROP_ID) in a key named by its SHA-1 thumbprint. WinHTTP under Wine accepts
        servers issued by it (for host names such as localhost, not IP addresses)."""
        der = certificate_der(pem_file)
        thumbprint = hashlib.sha1(der).hexdigest().upper()
        blob = struct.pack("<III", 32, 1, len(der)) + der
        key = ("HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"
               + thumbprint)
        result = self.run("reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d",
                          blob.hex().upper(), "/f", timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"could not add the test CA to the Root store: {result.stderr}")
        return thumbprint

    def processes(self, image):
        """Host ids of the Windows processes of this prefix whose program file is named `image`
        (case ignored): every process Wine runs is a host process carrying its Windows path."""
        found = []
        marker = ("WINEPREFIX=" + self.path).encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as handle:
                    arguments = handle.read().split(b"\0")
                with open(f"/proc/{entry}/environ", "rb") as handle:
                    environment = handle.read().split(b"\0")
            except OSError:
                continue
            if marker not in environment or not arguments:
                continue
            program = arguments[0].decode("utf-8", "replace").replace("/", "\\")
            if program.rsplit("\\", 1)[-1].lower() == image.lower():
                found.append(int(entry))
        return found

    def end_processes(self, image):
        """Ends the processes of `image` that the tests made run in this prefix, by id."""
        for pid in self.processes(image):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)


def parse_registry_export(text, root):
    """Reads the text of `reg export` into {subkey: {name: (type, data)}} (see
    WinePrefix.registry)."""
    tree = {}
    values = None
    lines = text.replace("\r\n", "\n").split("\n")
    index = 0
    prefix = _long_hive(root).lower()
    while index < len(lines):
        line = lines[index]
        index += 1
        # Hex data goes on over lines that end in a backslash.
        while line.endswith("\\") and index < len(lines) and not line.startswith("["):
            line = line[:-1] + lines[index].strip()
            index += 1
        if line.startswith("[") and line.endswith("]"):
            path = line[1:-1]
            if path.lower() == prefix:
                name = ""
            elif path.lower().startswith(prefix + "\\"):
                name = path[len(prefix) + 1:]
            else:
                raise AssertionError(f"reg export wrote a key outside {root}: {path}")
            values = tree.setdefault(name, {})
            continue
        match = re.fullmatch(r'(@|"((?:[^"\\]|\\.)*)")=(.*)', line)
        if not match:
            continue
        if values is None:
            raise AssertionError(f"a value before any key in reg export: {line!r}")
        name = "" if match.group(1) == "@" else _unescape(match.group(2))
        values[name] = _registry_data(match.group(3))
    return tree


def _long_hive(key):
    hive, _, rest = key.partition("\\")
    hive = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE",
            "HKCR": "HKEY_CLASSES_ROOT"}.get(hive.upper(), hive)
    return hive + ("\\" + rest if rest else "")


def _unescape(text):
    return re.sub(r"\\(.)", lambda match: match.group(1), text)


def _registry_data(text):
    if text.startswith('"') and text.endswith('"') and len(text) >= 2:
        return ("sz", _unescape(text[1:-1]))
    if text.startswith("dword:"):
        return ("dword", int(text[len("dword:"):], 16))
    kind, _, data = text.partition(":")
    return (kind, bytes.fromhex(data.replace(",", "")))


def certificate_der(pem_file):
    with open(pem_file, encoding="ascii") as handle:
        text = handle.read()
    match = re.search(r"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", text, re.S)
    if not match:
        raise AssertionError(f"no certificate in {pem_file}")
    return base64.b64decode("".join(match.group(1).split()))


# ---- the installer and the update service ----

def require_installers():
    """The installers of the test release builds, checked to exist; (0.1.2, 0.2.0)."""
    found = []
    for variable in ("CORVELLE_WINDOWS_INSTALLER", "CORVELLE_WINDOWS_INSTALLER_NEXT"):
        path = os.environ.get(variable, "")
        if not path or not os.path.isfile(path):
            raise AssertionError(f"{variable} does not name an installer: {path!r} "
                                 "(scripts/test-windows.sh builds them)")
        found.append(path)
    return tuple(found)


def require_test_ca():
    """The test CA's folder: ca.pem, server.pem and server.key."""
    folder = os.environ.get("CORVELLE_TEST_CA_DIR", "")
    for name in ("ca.pem", "server.pem", "server.key"):
        if not os.path.isfile(os.path.join(folder, name)):
            raise AssertionError(f"CORVELLE_TEST_CA_DIR holds no {name}: {folder!r}")
    return folder


def start_update_service(ca_folder):
    """The service's fake on https://localhost:18443 with the test CA's certificate, as the
    Linux end-to-end tests run it: it records requests and serves the files of its
    `update_folder` under /updates/ (none by default: the program's update check gets 404 and
    its run ends quietly). The caller stops it."""
    import fake_service  # noqa: E402  (beside the Linux harness)
    service = fake_service.FakeService(os.path.join(ca_folder, "server.pem"),
                                       os.path.join(ca_folder, "server.key"), host="localhost")
    return service.start()


# The WebView2 runtime's registration, as its installer makes it per user; the installer decides
# from its "pv" whether to provision the runtime.
WEBVIEW2_CLIENT_KEY = ("HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\"
                       "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")


# ---- the stand-in engine ----

class Engine:
    """The test's side of the stand-in runtime's folder."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="corvelle-e2e-standin-")
        self.commands = os.path.join(self.folder, "commands")
        os.makedirs(self.commands)
        self.log = os.path.join(self.folder, "events.jsonl")
        self._sent = 0

    def events(self, kind=None):
        try:
            with open(self.log, encoding="utf-8") as handle:
                text = handle.read()
        except FileNotFoundError:
            return []
        events = [json.loads(line) for line in text.split("\n")[:-1]]
        return [event for event in events if kind is None or event["event"] == kind]

    def wait_for(self, kind, predicate=lambda event: True, timeout=20, after=0):
        """The first event of `kind` after sequence number `after` that satisfies `predicate`."""
        def find():
            for event in self.events(kind):
                if event["seq"] > after and predicate(event):
                    return event
            return None
        return wait_until(find, timeout, f"the engine to report {kind}")

    def last_seq(self):
        events = self.events()
        return events[-1]["seq"] if events else 0

    def send(self, *fields, timeout=20):
        """Hands the stand-in one command and waits until it has run it; returns the events
        the command caused (those logged while the program handled it)."""
        self._sent += 1
        name = f"cmd-{self._sent:06d}.cmd"
        text = "\t".join(escape_field(str(field)) for field in fields)
        temporary = os.path.join(self.folder, name + ".part")
        with open(temporary, "w", encoding="utf-8") as handle:
            handle.write(text)
        os.rename(temporary, os.path.join(self.commands, name))
        done = self.wait_for("command_done", lambda event: event["name"] == name, timeout)
        start = self.wait_for("command", lambda event: event["name"] == name, 1)
        return [event for event in self.events() if start["seq"] < event["seq"] < done["seq"]]

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def escape_field(text):
    """A command field as the stand-in reads it: backslash escapes for line breaks and tabs."""
    return (text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")
            .replace("\r", "\\r"))


def body_of(event):
    return base64.b64decode(event["body"])


def header(event, name):
    """The value of header `name` in a web_resource_requested event (None if absent)."""
    for key, value in event["headers"]:
        if key.lower() == name.lower():
            return value
    return None


# ---- the program ----

class WinProgram:
    """One run of corvelle.exe under Wine."""

    def __init__(self, binary, prefix, engine=None, standin=None, log_name="corvelle",
                 arguments=(), extra_env=None):
        self.binary = binary
        self.extra_env = dict(extra_env or {})
        self.arguments = list(arguments)
        self.prefix = prefix
        self.engine = engine
        self.standin = standin
        artifacts = harness.artifacts_dir()
        self.stdout_path = os.path.join(artifacts, f"{log_name}.stdout.log")
        self.stderr_path = os.path.join(artifacts, f"{log_name}.stderr.log")
        self.process = None
        self._window = None

    def env(self):
        env = self.prefix.env()
        if self.standin is not None:
            env["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = windows_path(self.standin)
        if self.engine is not None:
            env["CORVELLE_STANDIN_DIR"] = windows_path(self.engine.folder)
        env.update(self.extra_env)
        return env

    def start(self):
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                harness.tied_to_this_process(["wine", self.binary, *self.arguments]), env=self.env(),
                cwd=self.prefix.root, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                start_new_session=True)
        return self

    def running(self):
        return self.process is not None and self.process.poll() is None

    def window(self, timeout=30):
        """The X id of the program's visible top-level window."""
        if self._window is None:
            def find():
                if not self.running():
                    if self.process.returncode == WINE_DLL_INIT_FAILED:
                        raise WineStartFailed(self.stderr()[-2000:])
                    raise AssertionError(f"corvelle.exe ended with status "
                                         f"{self.process.returncode} before showing a window; "
                                         f"stderr: {self.stderr()[-2000:]}")
                result = self.prefix.display.xdotool("search", "--onlyvisible", "--name",
                                                     "^Corvelle")
                ids = result.stdout.split()
                return ids[0] if ids else None
            self._window = int(wait_until(find, timeout, "the program's window", 0.1))
        return self._window

    def window_name(self):
        return self.prefix.display.xdotool("getwindowname", self.window()).stdout.rstrip("\n")

    def request_close(self):
        harness.request_window_close(self.prefix.display.name, self.window())

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"corvelle.exe did not end within {timeout} s") from None

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as handle:
            return handle.read()

    def log_tail(self):
        return self.stderr()[-2000:]

    def stop(self):
        harness._stop_process(self.process)


# ---- the test case base ----

class WineTestCase(unittest.TestCase):
    """A private X server with openbox and a fresh Wine prefix for the module; a fresh stand-in
    folder and program run per test, and no state file from an earlier test."""

    SCREEN = (1600, 1000)

    @classmethod
    def setUpClass(cls):
        harness.require_tools("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "wmctrl",
                              "wine", "wineserver")
        cls.binary, cls.standin = require_configuration()
        # One X server and one prefix per module: a fresh prefix costs Wine some 15 s.
        module = sys.modules[cls.__module__]
        session = getattr(module, "_wine_session", None)
        if session is None:
            display = harness.Display(*cls.SCREEN, window_manager=True).start()
            unittest.addModuleCleanup(display.stop)
            prefix = WinePrefix(display).start()
            unittest.addModuleCleanup(prefix.stop)
            session = module._wine_session = (display, prefix)
        cls.display, cls.prefix = session

    def setUp(self):
        self.runs = 0
        shutil.rmtree(os.path.join(self.prefix.app_data, "com.corvelle.app"), ignore_errors=True)

    def start(self, with_runtime=True, extra_env=None):
        """Starts the program with a fresh stand-in folder; waits for its window when it has a
        runtime. The run's engine is `program.engine`.

        Now and then Wine fails to load a process at all on a loaded machine: it ends with
        STATUS_DLL_INIT_FAILED before any code of the program runs (the program has no such
        status of its own). Such a start is tried again, twice at most; any other early end
        fails the test."""
        for attempt in range(3):
            self.runs += 1
            engine = Engine()
            self.addCleanup(engine.remove)
            program = WinProgram(
                self.binary, self.prefix, engine, self.standin if with_runtime else None,
                log_name=f"{type(self).__module__}.{type(self).__name__}."
                         f"{self._testMethodName}.{self.runs}", extra_env=extra_env)
            program.start()
            self.addCleanup(program.stop)
            if not with_runtime:
                return program
            try:
                program.window()
                return program
            except WineStartFailed as failure:
                if attempt == 2:
                    raise AssertionError("Wine could not load corvelle.exe three times "
                                         f"(STATUS_DLL_INIT_FAILED); stderr: {failure}") from None
                print(f"{self.id()}: Wine could not load corvelle.exe "
                      "(STATUS_DLL_INIT_FAILED); starting it again", file=sys.stderr)

    def start_page_loaded(self, program):
        """Waits until the start page has been served and committed; returns the serving."""
        served = program.engine.wait_for("web_resource_requested",
                                         lambda event: event["uri"] == START_URL, 30)
        program.engine.wait_for("navigation_completed", lambda event: event["uri"] == START_URL)
        return served

    def close(self, program):
        program.request_close()
        self.assertEqual(program.wait_exit(), 0, program.log_tail())


# ---- the document-start scripts, run outside the engine ----

_RUN_SCRIPTS = r"""
const vm = require("vm");
const { scripts, top } = JSON.parse(require("fs").readFileSync(0, "utf8"));
const posted = [];
const page = {
  chrome: { webview: { postMessage: (text) => posted.push(text), addEventListener() {} } },
  // What every document's window has and the scripts use.
  addEventListener() {},
  setTimeout() {},
};
page.window = page;
page.self = page;
page.top = top ? page : { frame: "the top document of another page" };
vm.createContext(page);
const errors = [];
for (const script of scripts) {
  try {
    vm.runInContext(script, page);
  } catch (error) {
    errors.push(String(error));
  }
}
const marker = page.__CORVELLE_DESKTOP__;
process.stdout.write(JSON.stringify({
  errors,
  marker: marker === undefined ? null : { ...marker },
  markerFrozen: marker !== undefined && Object.isFrozen(marker),
  bridge: Object.prototype.hasOwnProperty.call(page, "__CORVELLE_INTERNALS__"),
  globals: Object.keys(page).filter((name) => ![
    "chrome", "window", "self", "top", "addEventListener", "setTimeout"].includes(name)),
}));
"""


def run_document_scripts(scripts, top):
    """Runs the scripts the program added, in order, in a bare JavaScript context shaped like a
    document in the top frame (`top`) or in a frame inside a page; returns what they left on the
    page's window: the marker, whether the bridge was installed, and the names they defined."""
    harness.require_tools("node")
    result = subprocess.run(["node", "-e", _RUN_SCRIPTS],
                            input=json.dumps({"scripts": scripts, "top": top}),
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"node failed: {result.stderr}")
    return json.loads(result.stdout)
