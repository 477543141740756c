"""Automatic updates on Linux: at start the program asks the service's update endpoint for a newer
release; a release signed with the key the program carries replaces the program's own file, and
the program says so in a message box that offers to restart into the new version. Everything
else (a package changed after signing, another key, a signature for another version, a file the
user cannot replace, a release that is not newer, no release at all) leaves the file as it was
and shows nothing.

The next release is the same program built with a higher version (build/e2e-next, 0.2.0); its
executable file is the package. Each test runs its own copy of the program from a folder of its
own, because an update replaces the running program's file. The message box's text and buttons
are read through the accessibility bus (AT-SPI), as a screen reader reads them, and its title from
the X server (the toolkit names a message box after its kind on that bus).
"""

import base64
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import fake_service
import harness

NEXT_VERSION = "0.2.0"
ENDPOINT = "/updates/desktop.json"
PACKAGE_NAME = f"corvelle-{NEXT_VERSION}"
PACKAGE = f"/updates/{PACKAGE_NAME}"
PLATFORM_KEY = "linux-x86_64-executable"
NOTICE_TITLE = "Update ready"
NOTICE_TEXT = (f"Corvelle {NEXT_VERSION} is installed. Restart to start using it. "
               "Your writing is saved.")
SIGN_IN_VERIFIER = "update-e2e"
HERE = os.path.dirname(os.path.abspath(__file__))
# How long a refused release gets to show any effect once its last request has arrived: there is
# no event that marks "nothing happened", so absence is judged after this much quiet.
QUIET_SECONDS = 3.0


def require_update_configuration():
    """The next release's program and the secret key to sign it with, which scripts/test.sh
    hands over through the build (CORVELLE_E2E_NEXT_PROGRAM, CORVELLE_E2E_UPDATE_SECRET_KEY)."""
    program = os.environ.get("CORVELLE_E2E_NEXT_PROGRAM", "")
    key = os.environ.get("CORVELLE_E2E_UPDATE_SECRET_KEY", "")
    if not program or not os.access(program, os.X_OK):
        raise AssertionError(
            f"CORVELLE_E2E_NEXT_PROGRAM does not name the next release's program: {program!r} "
            "(build it as scripts/test.sh does: build/e2e-next with -DCORVELLE_VERSION=0.2.0)")
    if not key or not os.path.isfile(key):
        raise AssertionError(
            f"CORVELLE_E2E_UPDATE_SECRET_KEY does not name a minisign secret key: {key!r} "
            "(make it with tests/e2e/make-test-update-key.sh and configure the test build with "
            "its update.pub as CORVELLE_UPDATE_PUBKEY_FILE)")
    return program, key


def require_matching_key(binary, secret_key):
    """The program under test carries the public half of `secret_key` (it keeps the public-key
    file's text as it is): otherwise every release the tests sign would be refused, and the
    tests would fail for a reason that has nothing to do with the program."""
    with tempfile.TemporaryDirectory(prefix="corvelle-e2e-key-") as folder:
        public = os.path.join(folder, "update.pub")
        subprocess.run(["minisign", "-R", "-s", secret_key, "-p", public], check=True,
                       capture_output=True, timeout=30)
        with open(public, "rb") as handle:
            key_line = handle.read().splitlines()[1]
    with open(binary, "rb") as handle:
        if key_line not in handle.read():
            raise AssertionError(
                f"{binary} does not carry the public half of {secret_key}: configure the test "
                "build with CORVELLE_UPDATE_PUBKEY_FILE naming that key's update.pub")


def header(request, name):
    return next((value for key, value in request.headers.items() if key.lower() == name.lower()),
                None)


def file_facts(path):
    """What an untouched file keeps: its bytes, mode and modification time."""
    status = os.stat(path)
    with open(path, "rb") as handle:
        digest = hashlib.sha256(handle.read()).hexdigest()
    return {"sha256": digest, "mode": oct(status.st_mode), "mtime_ns": status.st_mtime_ns}


def sign(secret_key, path, trusted_comment):
    """The manifest's signature for the file at `path`: base64 of the whole .minisig file that
    Debian's minisign writes (prehashed)."""
    signature_path = path + ".minisig"
    subprocess.run(["minisign", "-S", "-H", "-s", secret_key, "-m", path, "-x", signature_path,
                    "-t", trusted_comment], check=True, capture_output=True, timeout=60)
    with open(signature_path, "rb") as handle:
        text = handle.read()
    os.remove(signature_path)
    return base64.b64encode(text).decode()


def program_copies(path):
    """Process ids whose executable is the file at `path` (or was, before it was replaced)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            target = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if target in (path, path + " (deleted)"):
            found.append(int(entry))
    return found


# ---- the accessibility bus ----

class AccessibilityBus:
    """A private accessibility bus (the dbus-daemon configuration that at-spi2-core ships) with
    the accessibility registry on it. Programs find it through AT_SPI_BUS_ADDRESS. What they
    show is read by a short-lived reader process per look (this file run with --read-dialogs):
    libatspi keeps state about the programs it has seen and may crash its process once one of
    them is killed, which must not take the test runner along."""

    CONFIG = "/usr/share/defaults/at-spi2/accessibility.conf"
    REGISTRY = "/usr/libexec/at-spi2-registryd"

    def __init__(self, display):
        self.display = display
        self.address = None
        self._daemon = None
        self._registry = None

    def start(self):
        for path in (self.CONFIG, self.REGISTRY):
            if not os.path.exists(path):
                raise AssertionError(f"{path} is missing (run scripts/install-deps.sh)")
        self._daemon = subprocess.Popen(
            harness.tied_to_this_process(["dbus-daemon", f"--config-file={self.CONFIG}",
                                          "--nofork", "--nopidfile", "--print-address=1"]),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True)
        import notification_service  # its line reader, with a deadline
        self.address = notification_service._read_line(
            self._daemon.stdout, time.monotonic() + 15, "the accessibility bus to start")
        # Started here rather than by the bus on demand: so it learns the bus's address.
        self._registry = subprocess.Popen(
            harness.tied_to_this_process([self.REGISTRY]),
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.display.name,
                 "AT_SPI_BUS_ADDRESS": self.address},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        return self

    def dialogs(self, pid):
        """The message boxes and dialogs that the program with process id `pid` shows, each as
        {"role", "buttons": [{"name", "x", "y", "width", "height"}], "labels": [text]}. (The
        toolkit names a message box after its kind, "Information"; its title is the X window's,
        which the tests read from the X server.)"""
        result = subprocess.run(
            ["/usr/bin/python3", os.path.abspath(__file__), "--read-dialogs", str(pid)],
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.display.name,
                 "AT_SPI_BUS_ADDRESS": self.address, "PYTHONDONTWRITEBYTECODE": "1"},
            capture_output=True, text=True, timeout=30)
        if result.returncode == 3:
            raise AssertionError("python3-pyatspi is missing (run scripts/install-deps.sh)")
        if result.returncode != 0:
            # A reader that crashed over a program going away saw nothing dependable.
            return None
        return json.loads(result.stdout)

    def stop(self):
        harness._stop_process(self._registry)
        harness._stop_process(self._daemon)
        if self._daemon is not None:
            self._daemon.stdout.close()


def read_dialogs(pid):
    """The reader process: prints the dialogs of the program `pid` as JSON."""
    try:
        import pyatspi
    except ImportError:
        sys.exit(3)
    roles = (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)
    found = []
    for application in pyatspi.Registry.getDesktop(0):
        if application is None or application.get_process_id() != pid:
            continue
        for window in application:
            if (window is None or window.getRole() not in roles
                    or not window.getState().contains(pyatspi.STATE_SHOWING)):
                continue
            buttons = []
            for button in pyatspi.findAllDescendants(
                    window, lambda child: child.getRole() == pyatspi.ROLE_PUSH_BUTTON):
                extents = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                buttons.append({"name": button.name, "x": extents.x, "y": extents.y,
                                "width": extents.width, "height": extents.height})
            labels = [label.name for label in pyatspi.findAllDescendants(
                window, lambda child: child.getRole() == pyatspi.ROLE_LABEL)]
            found.append({"role": window.getRoleName(), "buttons": buttons, "labels": labels})
    print(json.dumps(found))


# ---- the test case ----

class UpdateTestCase(unittest.TestCase):
    """A private X server and the fake service for the class; for every test fresh user folders,
    a folder with a copy of the program, and a folder of update files that the service serves."""

    window_manager = False

    @classmethod
    def setUpClass(cls):
        harness.require_tools("Xvfb", "xdotool", "xprop", "minisign", "dbus-daemon", "setpriv")
        cls.binary, cls.ca_dir = harness.require_configuration()
        cls.next_program, cls.secret_key = require_update_configuration()
        require_matching_key(cls.binary, cls.secret_key)
        if not fake_service.port_is_free(harness.SERVICE_HOST, harness.SERVICE_PORT):
            raise AssertionError(f"port {harness.SERVICE_PORT} is taken; is another run going on?")
        cls.display = harness.Display(window_manager=cls.window_manager).start()
        cls.addClassCleanup(cls.display.stop)
        cls.bus = AccessibilityBus(cls.display).start()
        cls.addClassCleanup(cls.bus.stop)
        cls.service = fake_service.FakeService(
            os.path.join(cls.ca_dir, "server.pem"), os.path.join(cls.ca_dir, "server.key"),
            harness.SERVICE_HOST, harness.SERVICE_PORT).start()
        cls.addClassCleanup(cls.service.stop)
        # A key the program does not carry, for releases signed by somebody else.
        cls.other_keys = tempfile.mkdtemp(prefix="corvelle-e2e-other-key-")
        cls.addClassCleanup(shutil.rmtree, cls.other_keys, ignore_errors=True)
        subprocess.run(["bash", os.path.join(HERE, "make-test-update-key.sh"), cls.other_keys],
                       check=True, capture_output=True, timeout=60)
        cls.other_secret_key = os.path.join(cls.other_keys, "update.key")

    def setUp(self):
        self.folders = harness.UserFolders()
        self.addCleanup(self.folders.remove)
        self.work = tempfile.mkdtemp(prefix="corvelle-e2e-update-")
        self.addCleanup(self.remove_work)
        self.app_folder = os.path.join(self.work, "app")
        os.makedirs(self.app_folder)
        self.app = os.path.join(self.app_folder, "corvelle")
        shutil.copy2(self.binary, self.app)
        os.chmod(self.app, 0o755)
        self.updates = os.path.join(self.work, "updates")
        os.makedirs(self.updates)
        self.service.update_folder = self.updates
        self.mark = time.monotonic()

    def setUp_again(self):
        """A fresh copy, user folders and update folder for one more case of a table."""
        self.doCleanups()
        self.setUp()

    def remove_work(self):
        self.service.update_folder = None
        os.chmod(self.app_folder, 0o755)
        shutil.rmtree(self.work, ignore_errors=True)

    # ---- publishing a release ----

    def publish(self, version=NEXT_VERSION, signed_for=NEXT_VERSION, key=None,
                platform_key=PLATFORM_KEY, tamper=False, url=harness.SERVICE_ORIGIN + PACKAGE):
        """Puts the next program into the update folder as the package, signed with `key` (the
        key the program carries by default) for `signed_for`, and a manifest announcing
        `version` with the package under `platform_key`. `tamper` changes one byte of the
        package after signing."""
        package = os.path.join(self.updates, PACKAGE_NAME)
        shutil.copyfile(self.next_program, package)
        signature = sign(key or self.secret_key, package, f"version:{signed_for}")
        if tamper:
            with open(package, "r+b") as handle:
                handle.seek(os.path.getsize(package) // 2)
                byte = handle.read(1)
                handle.seek(-1, os.SEEK_CUR)
                handle.write(bytes([byte[0] ^ 0x01]))
        entry = {"url": url, "signature": signature}
        manifest = {
            "version": version,
            "notes": "A test release.",
            "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {
                platform_key: entry,
                # Another system's download, which this program must not take.
                "windows-x86_64-nsis": {"url": harness.SERVICE_ORIGIN + "/updates/setup.exe",
                                        "signature": signature},
            },
        }
        with open(os.path.join(self.updates, "desktop.json"), "w") as handle:
            json.dump(manifest, handle)
        with open(self.next_program, "rb") as handle:
            return hashlib.sha256(handle.read()).hexdigest()

    # ---- running the copy ----

    def start_copy(self, arguments=(), wrapper=()):
        """Starts the copy of the program with the harness's user folders, reachable on the
        accessibility bus, and waits for its window."""
        bus_address = self.bus.address

        class AccessibleProgram(harness.Program):
            def env(self):
                env = super().env()
                env.pop("NO_AT_BRIDGE", None)
                env["AT_SPI_BUS_ADDRESS"] = bus_address
                return env

        binary, arguments = ((wrapper[0], [*wrapper[1:], self.app, *arguments]) if wrapper
                             else (self.app, list(arguments)))
        type(self).runs = getattr(type(self), "runs", 0) + 1
        program = AccessibleProgram(
            binary, self.display, self.folders, arguments=arguments,
            log_name=f"{type(self).__module__}.{self._testMethodName}.{type(self).runs}").start()
        self.addCleanup(program.stop)
        program.window(timeout=30)
        return program

    def manifest_requests(self):
        return [r for r in self.service.requests(ENDPOINT) if r.time >= self.mark]

    def package_requests(self):
        return [r for r in self.service.requests(PACKAGE) if r.time >= self.mark]

    def wait_for_manifest_request(self, count=1, timeout=30):
        return harness.wait_until(lambda: len(self.manifest_requests()) >= count and
                                  self.manifest_requests()[count - 1], timeout,
                                  f"update check number {count} (GET {ENDPOINT})")

    def wait_for_notice(self, program, timeout=60):
        """The notice, as its X window (titled as the notice) and as the program's one message
        box on the accessibility bus."""
        self.wait_for_manifest_request()
        harness.wait_until(self.package_requests, 30, "the download of the package")

        def notice():
            if not program.running():
                raise AssertionError(f"the program ended with status {program.process.returncode}"
                                     f"; log: {program.log_tail()}")
            windows = self.notice_windows(program)
            dialogs = self.bus.dialogs(program.process.pid)
            return (windows, dialogs) if windows and dialogs else None
        windows, dialogs = harness.wait_until(notice, timeout, "the update notice", 0.2)
        self.assertEqual(len(windows), 1)
        self.assertEqual(len(dialogs), 1)
        return windows[0], dialogs[0]

    def notice_windows(self, program=None):
        """Visible X windows titled as the notice: the program's, or anybody's on the display."""
        # xdotool matches any of its conditions unless told to match all.
        pid = ("--all", "--pid", program.process.pid) if program is not None else ()
        result = self.display.xdotool("search", "--onlyvisible", *pid, "--name",
                                      f"^{NOTICE_TITLE}$")
        return result.stdout.split()

    def visible_windows(self, program):
        result = self.display.xdotool("search", "--onlyvisible", "--all", "--pid",
                                      program.process.pid, "--name", ".")
        return result.stdout.split()

    def buttons(self, notice):
        return {button["name"]: button for button in notice["buttons"]}

    def click(self, button):
        """A real pointer click in the middle of a button, where AT-SPI says it is on screen."""
        x, y = button["x"] + button["width"] // 2, button["y"] + button["height"] // 2
        result = self.display.xdotool("mousemove", "--sync", x, y)
        if result.returncode != 0:
            raise AssertionError(f"xdotool mousemove failed: {result.stderr}")
        result = self.display.xdotool("click", "1")
        if result.returncode != 0:
            raise AssertionError(f"xdotool click failed: {result.stderr}")

    def assert_update_requests(self, manifest, package=None, version=harness.VERSION):
        self.assertEqual(header(manifest, "Accept"), "application/json")
        self.assertIn(f"corvelle-updater/{version}", header(manifest, "User-Agent") or "")
        if package is not None:
            self.assertEqual(header(package, "Accept"), "application/octet-stream")
            self.assertIn(f"corvelle-updater/{version}", header(package, "User-Agent") or "")

    def tool_verdicts(self):
        """What the maintainers' tool makes of the published release: the exit status of
        `corvelle-tool check` on the manifest (0: this program would update) and of
        `corvelle-tool verify` on the package with the manifest's signature for its announced
        version (0: accepted), both with the key this build carries."""
        tool = os.environ.get("CORVELLE_TOOL", "")
        if not tool or not os.access(tool, os.X_OK):
            raise AssertionError(f"CORVELLE_TOOL does not name corvelle-tool: {tool!r}")
        manifest_path = os.path.join(self.updates, "desktop.json")
        with open(manifest_path) as handle:
            manifest = json.load(handle)
        check = subprocess.run([tool, "check", manifest_path, "--current", harness.VERSION],
                               capture_output=True, timeout=30)
        signature = os.path.join(self.work, "signature.txt")
        with open(signature, "w") as handle:
            handle.write(manifest["platforms"][PLATFORM_KEY]["signature"])
        verify = subprocess.run([tool, "verify", os.path.join(self.updates, PACKAGE_NAME),
                                 signature, "--version", manifest["version"]],
                                capture_output=True, timeout=60)
        return check.returncode, verify.returncode

    def assert_replaced(self, next_digest):
        self.assertEqual(file_facts(self.app)["sha256"], next_digest)
        self.assertEqual(os.stat(self.app).st_mode & 0o7777, 0o755, "the mode was not kept")
        self.assertEqual(os.listdir(self.app_folder), ["corvelle"], "files left beside it")


class UpdateInstallTest(UpdateTestCase):
    """A signed newer release replaces the program's file, and the notice offers a restart."""

    def test_restart_now_runs_the_new_version_with_the_same_arguments(self):
        next_digest = self.publish()
        link = f"corvelle://auth?verifier={SIGN_IN_VERIFIER}"
        program = self.start_copy(arguments=[link])
        notice_window, notice = self.wait_for_notice(program)

        # The file is replaced before the notice says so, and the tool agrees with the program.
        self.assert_replaced(next_digest)
        self.assertEqual(self.tool_verdicts(), (0, 0))
        (manifest,) = self.manifest_requests()
        (package,) = self.package_requests()
        self.assert_update_requests(manifest, package)
        self.assertEqual(self.service.requests("/updates/setup.exe"), [])

        # What the user sees: the title from the X server, the rest as a screen reader reads it.
        self.assertEqual(self.display.xdotool("getwindowname", notice_window).stdout.strip(),
                         NOTICE_TITLE)
        buttons = self.buttons(notice)
        self.assertEqual(sorted(buttons), ["Later", "Restart now"])
        self.assertIn(NOTICE_TEXT, notice["labels"])
        self.assertEqual(program.window_name(), harness.WINDOW_TITLE, "the old one still runs")

        # Choosing "Restart now" restarts; a clean page lets the window close without a question.
        restarted_at = time.monotonic()
        self.click(buttons["Restart now"])
        self.assertEqual(program.wait_exit(timeout=30), 0, program.log_tail())

        # The ordinary end of the loop wrote the window state.
        state = os.path.join(self.folders.config, "com.corvelle.app", ".window-state.json")
        self.assertTrue(os.path.isfile(state), "the old copy did not write its window state")

        # The new version runs from the same file, once, with the same sign-in link.
        def new_window():
            ids = self.display.xdotool("search", "--onlyvisible", "--name",
                                       f"^Corvelle {NEXT_VERSION}$").stdout.split()
            return ids[0] if ids else None
        window = harness.wait_until(new_window, 30, f"the window of Corvelle {NEXT_VERSION}", 0.1)
        new_pid = int(self.display.xdotool("getwindowpid", window).stdout.strip())
        self.addCleanup(stop_pid, new_pid)
        self.assertEqual(program_copies(self.app), [new_pid])
        self.assertEqual(self.notice_windows(), [])
        self.service.wait_for(
            lambda: [load for load in self.service.loads()
                     if load.path == "/login" and load.time >= restarted_at
                     and SIGN_IN_VERIFIER in load.href],
            30, "the restarted program to open the sign-in page with the forwarded link")

        # The new copy asks too, as 0.2.0, and finds nothing newer: no second download.
        manifest = self.wait_for_manifest_request(count=2)
        self.assert_update_requests(manifest, version=NEXT_VERSION)
        time.sleep(QUIET_SECONDS)
        self.assertEqual(len(self.package_requests()), 1)
        self.assertEqual(self.notice_windows(), [])

    def test_closing_the_window_during_a_download_ends_the_program_with_status_0(self):
        # The run in progress is abandoned with the process: it neither holds the end up nor
        # makes it abnormal, and the program's file stays as it was.
        before = file_facts(self.app)
        self.publish(url=harness.SERVICE_ORIGIN + "/updates/stall")
        program = self.start_copy()
        harness.wait_until(
            lambda: [r for r in self.service.requests("/updates/stall") if r.time >= self.mark],
            30, "the download to start")
        program.request_close()
        self.assertEqual(program.wait_exit(timeout=20), 0, program.log_tail())
        self.assertEqual(file_facts(self.app), before)
        self.assertEqual(os.listdir(os.path.dirname(self.app)), [os.path.basename(self.app)])

    def test_later_or_closing_the_notice_keeps_the_old_program_running(self):
        answers = {
            "Later": lambda notice, window: self.click(self.buttons(notice)["Later"]),
            "closing the box": lambda notice, window: harness.request_window_close(
                self.display.name, int(window)),
        }
        for answer, give in answers.items():
            with self.subTest(answer=answer):
                self.setUp_again()
                # The installer-less platform key serves too.
                next_digest = self.publish(platform_key="linux-x86_64")
                program = self.start_copy()
                window, notice = self.wait_for_notice(program)
                give(notice, window)
                harness.wait_until(lambda: not self.notice_windows(), 15,
                                   "the notice to go away", 0.1)
                time.sleep(QUIET_SECONDS)
                self.assertTrue(program.running(), f"the program ended with status "
                                f"{program.process.returncode}: {program.log_tail()}")
                self.assertEqual(self.notice_windows(), [], "a second notice")
                self.assertEqual(program.window_name(), harness.WINDOW_TITLE)
                self.assertEqual(program_copies(self.app), [program.process.pid])
                self.assertEqual(len(self.manifest_requests()), 1)
                self.assertEqual(len(self.package_requests()), 1)
                # Installed all the same: the next start runs the new version.
                self.assert_replaced(next_digest)
                program.stop()


class UpdateNoticeWhileWritingTest(UpdateTestCase):
    """The notice arrives while the writer types (under openbox, which gives new windows the
    focus): it cannot be answered by accident, and "Restart now" asks the page as a close does."""

    window_manager = True

    def open_draft(self, program):
        app = self.service.wait_for_load("/app", timeout=30, after=self.mark)
        self.service.send(app.page_id, "location.href = '/draft';")
        draft = self.service.wait_for_load("/draft", after=self.mark)
        program.click(200, 40)
        return draft

    def test_enter_typed_into_the_page_does_not_answer_the_notice(self):
        # The package takes a while, so that the writer is at work when the notice comes.
        self.service.update_delay = 5.0
        self.addCleanup(setattr, self.service, "update_delay", 0.0)
        self.publish()
        program = self.start_copy()
        draft = self.open_draft(program)
        self.wait_for_notice(program)
        self.display.xdotool("type", "--delay", "30", "one")
        self.display.xdotool("key", "Return")
        self.display.xdotool("type", "--delay", "30", "two")
        self.display.xdotool("key", "KP_Enter")
        self.display.xdotool("type", "--delay", "30", "three")
        harness.wait_until(
            lambda: "three" in self.service.value(
                draft.page_id, "return document.getElementById('field').value;"),
            10, "the typing to reach the page")
        time.sleep(1.0)
        self.assertTrue(program.running(), program.log_tail())
        self.assertEqual(program_copies(self.app), [program.process.pid])
        self.assertEqual(len(self.notice_windows(program)), 1, "the notice went away")
        self.display.screenshot(os.path.join(harness.artifacts_dir(),
                                             f"{type(self).__module__}.notice-while-writing.png"))
        self.assertEqual(
            self.service.value(draft.page_id, "return document.getElementById('field').value;"),
            "one\ntwo\nthree")

    def test_restart_now_asks_a_dirty_page_and_restarts_only_when_it_may_leave(self):
        for answer in ("Stay", "Leave"):
            with self.subTest(answer=answer):
                self.setUp_again()
                self.publish()
                program = self.start_copy()
                draft = self.open_draft(program)
                self.display.xdotool("type", "--delay", "20", "unsaved")
                harness.wait_until(
                    lambda: self.service.value(draft.page_id, "return window.dirty;"), 10,
                    "the draft to become dirty")
                notice_window, notice = self.wait_for_notice(program)
                self.click(self.buttons(notice)["Restart now"])

                def question():
                    if not program.running():
                        raise AssertionError(f"the program ended with status "
                                             f"{program.process.returncode} without asking")
                    found = [dialog for dialog in self.bus.dialogs(program.process.pid) or []
                             if "Leave Corvelle?" in dialog["labels"]]
                    return found[0] if found else None
                asked = harness.wait_until(question, 15, "the program's question", 0.2)
                self.assertIn("Changes you made may not be saved.", asked["labels"])
                self.click(self.buttons(asked)[answer])
                if answer == "Stay":
                    harness.wait_until(lambda: not question(), 10, "the question to go", 0.2)
                    time.sleep(QUIET_SECONDS)
                    self.assertTrue(program.running(), program.log_tail())
                    self.assertEqual(program_copies(self.app), [program.process.pid])
                    self.assertEqual(self.service.value(
                        draft.page_id, "return document.getElementById('field').value;"),
                        "unsaved")
                    program.stop()
                    continue
                self.assertEqual(program.wait_exit(timeout=30), 0, program.log_tail())
                beacons = [r for r in self.service.requests("/beacon", method="POST")
                           if r.query.get("page") == [draft.page_id]
                           and r.query.get("event") == ["pagehide"]]
                self.assertEqual([r.body for r in beacons], [b"unsaved"])
                window = harness.wait_until(
                    lambda: self.display.xdotool("search", "--onlyvisible", "--name",
                                                 f"^Corvelle {NEXT_VERSION}$").stdout.split(),
                    30, f"the window of Corvelle {NEXT_VERSION}", 0.1)[0]
                self.addCleanup(stop_pid, int(
                    self.display.xdotool("getwindowpid", window).stdout.strip()))


class UpdateRefusalTest(UpdateTestCase):
    """Releases the program must not install: nothing on disk changes and nothing is shown."""

    def read_only_copy(self):
        # The folder and the file are read-only, and the program runs without the capability
        # that lets root write there anyway: the user cannot replace the file.
        os.chmod(self.app, 0o555)
        os.chmod(self.app_folder, 0o555)
        return ("setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--")

    def test_refused_releases_leave_the_program_untouched(self):
        cases = [
            # name, publish arguments (None: nothing published), checks and downloads expected,
            # set-up, and what corvelle-tool check and verify answer on the same release
            ("no release published", None, 1, 0, None, None),
            ("the running version", {"version": harness.VERSION, "signed_for": harness.VERSION},
             1, 0, None, (1, 0)),
            ("an older version", {"version": "0.1.1", "signed_for": "0.1.1"}, 1, 0, None,
             (1, 0)),
            ("package changed after signing", {"tamper": True}, 1, 1, None, (0, 1)),
            ("signed with another key", {"key": "other"}, 1, 1, None, (0, 1)),
            ("signed for another version", {"signed_for": "0.3.0"}, 1, 1, None, (0, 1)),
            # A good release that this user cannot install: the copy knows that before it asks,
            # and asks for nothing.
            ("a file the user cannot replace", {}, 0, 0, self.read_only_copy, (0, 0)),
        ]
        for name, release, checks, downloads, prepare, verdicts in cases:
            with self.subTest(case=name):
                self.setUp_again()
                if release is not None:
                    if release.get("key") == "other":
                        release = dict(release, key=self.other_secret_key)
                    self.publish(**release)
                wrapper = prepare() if prepare else ()
                before = file_facts(self.app)
                program = self.start_copy(wrapper=wrapper)

                manifest = self.wait_for_manifest_request() if checks else None
                if downloads:
                    harness.wait_until(self.package_requests, 30, "the download")
                time.sleep(QUIET_SECONDS)

                self.assertTrue(program.running(), program.log_tail())
                self.assertEqual(file_facts(self.app), before)
                self.assertEqual(os.listdir(self.app_folder), ["corvelle"])
                self.assertEqual(self.notice_windows(), [])
                self.assertEqual(len(self.visible_windows(program)), 1, "another window showed")
                self.assertEqual(self.bus.dialogs(program.process.pid), [])
                self.assertEqual(len(self.manifest_requests()), checks)
                self.assertEqual(len(self.package_requests()), downloads)
                if manifest is not None:
                    self.assert_update_requests(manifest)
                if verdicts is not None:
                    self.assertEqual(self.tool_verdicts(), verdicts)
                program.stop()


class UpdateLeftoversTest(UpdateTestCase):
    """What an update killed part-way left beside the program goes with the next start."""

    def test_a_temporary_file_of_a_killed_update_goes_at_the_next_start(self):
        ended = subprocess.Popen(["true"])
        ended.wait()
        tag = "0123456789abcdef"
        stale = f".corvelle.tmp-{ended.pid}-{tag}"
        # One whose process still runs (this test's), and one that only looks alike.
        running = f".corvelle.tmp-{os.getpid()}-{tag}"
        alike = f".corvelle.tmp-{ended.pid}-not-a-tag"
        for name in (stale, running, alike):
            with open(os.path.join(self.app_folder, name), "wb") as handle:
                handle.write(b"\0" * 65536)
        program = self.start_copy()
        self.wait_for_manifest_request()
        harness.wait_until(lambda: not os.path.exists(os.path.join(self.app_folder, stale)), 10,
                           "the stale temporary file to go")
        self.assertEqual(sorted(os.listdir(self.app_folder)), sorted(["corvelle", running, alike]))
        self.assertTrue(program.running(), program.log_tail())


class PlainPackageServer:
    """Plain HTTP on a loopback port of its own, serving the update folder's files and keeping
    every request target it receives."""

    def __init__(self, folder_of):
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append(self.path)
                path = os.path.join(folder_of(), os.path.basename(self.path))
                body = open(path, "rb").read() if os.path.isfile(path) else b""
                self.send_response(200 if body else 404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class PlainHttpUpdateTest(UpdateTestCase):
    """The update path speaks https only: a manifest that names its package over plain http is
    never followed there, although the package is a good release signed with the right key."""

    def test_a_package_address_over_plain_http_is_never_fetched(self):
        plain = PlainPackageServer(lambda: self.updates)
        self.addCleanup(plain.stop)
        self.publish(url=f"http://127.0.0.1:{plain.port}{PACKAGE}")
        before = file_facts(self.app)
        program = self.start_copy()
        self.wait_for_manifest_request()
        time.sleep(QUIET_SECONDS)
        self.assertEqual(plain.requests, [], "the package was asked for over plain http")
        self.assertEqual(self.package_requests(), [])
        self.assertTrue(program.running(), program.log_tail())
        self.assertEqual(file_facts(self.app), before)
        self.assertEqual(self.notice_windows(), [])
        program.stop()


def stop_pid(pid):
    """Ends a copy that the program under test started (by its id, with its process group)."""
    for kill in (lambda: os.killpg(pid, 9), lambda: os.kill(pid, 9)):
        try:
            kill()
        except (ProcessLookupError, PermissionError):
            pass


if __name__ == "__main__":
    if sys.argv[1:2] == ["--read-dialogs"]:
        read_dialogs(int(sys.argv[2]))
    else:
        unittest.main()
