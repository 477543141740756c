"""One running copy per user: a second start hands its command line to the running window and
ends with status 0 before it opens a display, and a sign-in link, however it arrives (a second
start, the desktop's own handler lookup, a click in the window, the first start itself), lands
in the window as the service's sign-in page."""

import configparser
import os
import re
import signal
import socket
import stat
import subprocess
import time
import unittest
import urllib.parse

import fake_service
import harness

DESKTOP_ID = "com.corvelle.app.desktop"
LINK_TIMEOUT = 20


def sign_in_link(verifier):
    return f"corvelle://auth?verifier={verifier}"


def login_loads(service, verifier, after=0.0):
    return [load for load in service.loads()
            if load.path == "/login" and load.time >= after
            and urllib.parse.parse_qs(urllib.parse.urlsplit(load.href).query)
            .get("neon_auth_session_verifier") == [verifier]]


def wait_for_sign_in(service, verifier, after, timeout=LINK_TIMEOUT):
    """The window loads the service's sign-in page with `verifier`, and only that in the query."""
    load = service.wait_for(lambda: next(iter(login_loads(service, verifier, after)), None),
                            timeout, f"the sign-in page with verifier {verifier}")
    query = urllib.parse.urlsplit(load.href).query
    if query != f"neon_auth_session_verifier={verifier}":
        raise AssertionError(f"unexpected sign-in address {load.href}")
    return load


class SecondStartTest(harness.ProgramTestCase):
    """A running copy, and second starts of the same program for the same user."""

    window_manager = True

    def start_again(self, *arguments, env=None, name="second"):
        """Starts the program once more with `arguments` and returns its exit status."""
        second = harness.Program(self.program.binary, self.display, self.folders, env,
                                 log_name=f"{type(self).__module__}.{name}", arguments=arguments)
        second.start()
        self.addCleanup(second.stop)
        status = second.wait_exit(timeout=20)
        self.assertEqual(status, 0, second.log_tail())
        return second

    def tearDown(self):
        # Leave the window on the app page for the next test.
        if self.page is None or self.page.path != "/app" or not self.page_answers(self.page):
            self.go("/app")

    def test_the_registration_names_this_executable_and_keeps_the_users_other_defaults(self):
        entry_path = os.path.join(self.folders.data, "applications", DESKTOP_ID)
        entry = configparser.ConfigParser(interpolation=None, strict=False)
        entry.optionxform = str
        harness.wait_until(lambda: os.path.exists(entry_path), 10, "the desktop entry")
        entry.read(entry_path, encoding="utf-8")
        section = entry["Desktop Entry"]
        self.assertEqual(section["Type"], "Application")
        self.assertEqual(section["MimeType"], "x-scheme-handler/corvelle;")
        self.assertEqual(section["NoDisplay"], "false")
        program = os.path.realpath(self.program.binary)
        # Quoted only where the path holds a character the Exec rules reserve.
        quoted = re.search(r"""[ \t\n"'\\><~|&;$*?#()`]""", program) is not None
        self.assertEqual(section["Exec"], (f'"{program}"' if quoted else program) + " %u")
        # Docks and task switchers tie the window to the entry by its class / app id.
        self.assertEqual(section["StartupWMClass"], "com.corvelle.app")
        icon = os.path.join(self.folders.data, "icons", "hicolor", "scalable", "apps",
                            section["Icon"] + ".svg")
        with open(icon, encoding="utf-8") as svg:
            self.assertIn("<svg", svg.read())

        with open(os.path.join(self.folders.config, "mimeapps.list"), encoding="utf-8") as file:
            lines = file.read().splitlines()
        self.assertIn(f"x-scheme-handler/corvelle={DESKTOP_ID}", lines)
        # The user's other defaults stay as they were.
        for scheme in ("http", "https", "mailto", "tel"):
            self.assertIn(f"x-scheme-handler/{scheme}=corvelle-e2e-recorder.desktop", lines)

    def test_a_second_start_with_a_sign_in_link_signs_in_inside_the_running_window(self):
        mark = time.monotonic()
        self.start_again(sign_in_link("Second-start_1"))
        type(self).page = wait_for_sign_in(self.service, "Second-start_1", mark)
        self.assertEqual(len(harness_windows(self)), 1)

    def test_a_second_start_opens_no_display_and_leaves_the_users_files_alone(self):
        # With a display that does not exist, a copy that opened one could not go on at all.
        state_file = os.path.join(self.folders.config, "com.corvelle.app", ".window-state.json")
        self.assertFalse(os.path.exists(state_file))
        mark = time.monotonic()
        self.start_again(sign_in_link("noDisplay"), env={"DISPLAY": ":987"})
        wait_for_sign_in(self.service, "noDisplay", mark)
        self.assertFalse(os.path.exists(state_file), "the second start wrote the window state")

    def test_the_desktops_own_handler_lookup_brings_a_link_to_the_window(self):
        mark = time.monotonic()
        env = self.program.env()
        result = subprocess.run(["gio", "open", sign_in_link("through-gio")], env=env,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        wait_for_sign_in(self.service, "through-gio", mark)

    def test_a_sign_in_link_followed_in_the_window_comes_back_through_the_system(self):
        targets = self.go("/targets")
        index = fake_service.target_index(self.service.targets, "sign-in-link")
        mark = time.monotonic()
        self.program.click(300, index * fake_service.BLOCK + fake_service.BLOCK // 2)
        type(self).page = wait_for_sign_in(self.service, "abc", mark)
        self.assertNotEqual(targets.page_id, self.page.page_id)
        # The desktop's handler for the link is the program itself, not the recording stand-in.
        self.assertNotIn("corvelle://auth?verifier=abc", self.folders.launches())

    def test_a_link_that_does_not_qualify_leaves_the_window_where_it_is(self):
        on = self.go("/app")
        for link in ("corvelle://AUTH?verifier=abc", "corvelle://auth?verifier=a+b",
                     "corvelle://auth?verifier=" + "a" * 201):
            with self.subTest(link):
                self.start_again(link)
        self.assert_still_on(on)

    # The desktop's token for the second start goes with the forwarded start, and the running
    # window presents itself with it, as desktops with focus-stealing prevention require (on X11
    # the token's "_TIME" part is the time of the user's action).
    def test_the_desktops_startup_token_reaches_the_running_window(self):
        window = self.program.window()
        token = f"corvelle-e2e-launch-{time.monotonic_ns()}_TIME424242"
        self.start_again(env={"DESKTOP_STARTUP_ID": token})
        harness.wait_until(lambda: startup_id(self.display, window) == token, 10,
                           "the window to present itself with the start's token")

    def test_a_second_start_without_a_link_brings_the_window_back_and_focuses_it(self):
        window = self.program.window()
        self.display.xdotool("windowminimize", "--sync", window)
        harness.wait_until(lambda: is_hidden(self.display, window), 10, "the window to minimise")
        on = self.page
        self.start_again()
        harness.wait_until(lambda: not is_hidden(self.display, window), 10,
                           "the window to come back")
        harness.wait_until(lambda: active_window(self.display) == window, 10,
                           "the window to take the focus")
        self.assert_still_on(on)


def startup_id(display, window):
    """The window's _NET_STARTUP_ID, which the toolkit sets when it presents the window with a
    desktop's startup token."""
    output = display.run_x_tool(["xprop", "-id", window, "_NET_STARTUP_ID"])
    match = re.search(r'_NET_STARTUP_ID\(UTF8_STRING\) = "([^"]*)"', output)
    return match.group(1) if match else None


def harness_windows(case):
    """Every visible top-level window titled like the program's, whoever owns it."""
    result = case.display.xdotool("search", "--onlyvisible", "--name", "^Corvelle")
    return result.stdout.split()


def is_hidden(display, window):
    state = display.run_x_tool(["xprop", "-id", window, "_NET_WM_STATE"])
    return "_NET_WM_STATE_HIDDEN" in state


def active_window(display):
    output = display.xdotool("getactivewindow").stdout.strip()
    return int(output) if output else None


class StartedWithALinkTest(harness.ProgramTestCase):
    """A first start that carries a sign-in link, as when the browser starts the program."""

    program_arguments = (sign_in_link("fromTheCommandLine"),)
    wait_for_app = False

    def test_the_window_opens_the_sign_in_page_once_it_is_built(self):
        load = wait_for_sign_in(self.service, "fromTheCommandLine", self.started_at)
        time.sleep(2.0)
        self.assertEqual(len(login_loads(self.service, "fromTheCommandLine")), 1)
        href = self.service.value(load.page_id, "return location.href;")
        self.assertEqual(href, load.href)


class ManyStartsTest(unittest.TestCase):
    """Starts with nothing running yet: at the same instant, and after a copy was killed."""

    @classmethod
    def setUpClass(cls):
        harness.require_tools("Xvfb", "xdotool", "setpriv")
        cls.binary, ca_dir = harness.require_configuration()
        cls.display = harness.Display().start()
        cls.addClassCleanup(cls.display.stop)
        cls.service = fake_service.FakeService(
            os.path.join(ca_dir, "server.pem"), os.path.join(ca_dir, "server.key"),
            harness.SERVICE_HOST, harness.SERVICE_PORT).start()
        cls.addClassCleanup(cls.service.stop)

    def setUp(self):
        self.folders = harness.UserFolders()
        self.addCleanup(self.folders.remove)

    def program(self, name):
        program = harness.Program(self.binary, self.display, self.folders,
                                  log_name=f"{type(self).__module__}.{name}")
        self.addCleanup(program.stop)
        return program

    def windows(self):
        return harness_windows(self)

    def test_ten_starts_at_the_same_instant_leave_exactly_one_window(self):
        programs = [self.program(f"concurrent-{index}") for index in range(10)]
        for program in programs:
            program.start()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if sum(1 for program in programs if not program.running()) >= 9:
                break
            time.sleep(0.1)
        ended = [program for program in programs if not program.running()]
        running = [program for program in programs if program.running()]
        self.assertEqual(len(running), 1, [p.log_tail() for p in ended if p.process.returncode])
        self.assertEqual([program.process.returncode for program in ended], [0] * 9)
        running[0].window(timeout=30)
        time.sleep(1.0)
        self.assertEqual(len(self.windows()), 1)
        self.assertTrue(running[0].running())

    def test_a_copy_killed_outright_does_not_keep_the_next_one_from_running(self):
        first = self.program("killed").start()
        first.window(timeout=30)
        runtime = self.folders.runtime
        self.assertTrue(os.path.exists(os.path.join(runtime, "com.corvelle.app-sic")))
        os.killpg(first.process.pid, signal.SIGKILL)
        first.process.wait(timeout=10)
        # The killed copy's lock file and socket are still there.
        self.assertTrue(os.path.exists(os.path.join(runtime, "com.corvelle.app-sim")))
        self.assertTrue(os.path.exists(os.path.join(runtime, "com.corvelle.app-sic")))

        mark = time.monotonic()
        second = self.program("after-kill").start()
        second.window(timeout=30)
        self.assertTrue(second.running())
        # And it is the running copy now: a further start reaches it.
        third = self.program("after-kill-forwarded")
        third.arguments = [sign_in_link("afterKill")]
        third.start()
        self.assertEqual(third.wait_exit(timeout=20), 0, third.log_tail())
        wait_for_sign_in(self.service, "afterKill", mark)


class GiveUpTest(unittest.TestCase):
    """A second start that cannot hand its launch over (the running copy stopped, its socket
    gone) ends quietly with status 0 after its waits, and idle clients holding every place of the
    running copy's socket do not keep a real second start out. The three running copies wait side
    by side."""

    setUpClass = classmethod(ManyStartsTest.setUpClass.__func__)

    def windows(self):
        return harness_windows(self)

    def running_copy(self, name):
        folders = harness.UserFolders()
        self.addCleanup(folders.remove)
        program = harness.Program(self.binary, self.display, folders,
                                  log_name=f"{type(self).__module__}.{name}")
        self.addCleanup(program.stop)
        program.start()
        program.window(timeout=30)
        return program

    def second_start(self, running, name, *arguments):
        second = harness.Program(self.binary, self.display, running.folders,
                                 log_name=f"{type(self).__module__}.{name}", arguments=arguments)
        self.addCleanup(second.stop)
        return second

    def test_second_starts_that_cannot_hand_over_end_quietly(self):
        stopped = self.running_copy("stopped")
        unreachable = self.running_copy("socket-removed")
        crowded = self.running_copy("crowded")
        for program in (stopped, unreachable, crowded):
            socket_path = os.path.join(program.folders.runtime, "com.corvelle.app-sic")
            harness.wait_until(lambda: os.path.exists(socket_path), 10,
                               f"the running copy's socket {socket_path}")

        os.kill(stopped.process.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, stopped.process.pid, signal.SIGCONT)
        os.unlink(os.path.join(unreachable.folders.runtime, "com.corvelle.app-sic"))
        idle = []
        for _ in range(8):
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            client.connect(os.path.join(crowded.folders.runtime, "com.corvelle.app-sic"))
            self.addCleanup(client.close)
            idle.append(client)
        time.sleep(0.5)

        mark = time.monotonic()
        starts = {
            "stopped": self.second_start(stopped, "to-stopped", sign_in_link("toStopped")),
            "socket removed": self.second_start(unreachable, "to-unreachable",
                                                sign_in_link("toUnreachable")),
            "crowded": self.second_start(crowded, "to-crowded", sign_in_link("toCrowded")),
        }
        began = time.monotonic()
        for second in starts.values():
            second.start()
        # The crowded copy takes the real start at once, its link included.
        self.assertEqual(starts["crowded"].wait_exit(timeout=10), 0,
                         starts["crowded"].log_tail())
        self.assertLess(time.monotonic() - began, 3.0)
        wait_for_sign_in(self.service, "toCrowded", mark)
        for name in ("stopped", "socket removed"):
            with self.subTest(case=name):
                second = starts[name]
                # 0 after the waits, not a signal (SIGABRT, with its core), and nothing to show.
                self.assertEqual(second.wait_exit(timeout=40), 0, second.log_tail())
                self.assertEqual(second.log_tail(), "")
        # The three running copies' windows, and none more.
        self.assertEqual(len(self.windows()), 3)
        self.assertEqual(login_loads(self.service, "toUnreachable", mark), [])
        for program in (stopped, unreachable, crowded):
            self.assertTrue(program.running())


class PlantedRegistrationFilesTest(harness.ProgramTestCase):
    """Links planted at the program's own entry and icon, and a FIFO at the user's mimeapps.list:
    the start goes on at once, the links are replaced by the program's files and what they
    pointed to stays as it was, and the FIFO is left alone."""

    BASHRC = "export PATH=/usr/bin\n"
    BROWSER = ("[Desktop Entry]\nType=Application\nName=Browser\nExec=browser %u\n"
               "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")

    @classmethod
    def prepare_folders(cls, folders):
        with open(os.path.join(folders.home, ".bashrc"), "w") as bashrc:
            bashrc.write(cls.BASHRC)
        applications = os.path.join(folders.data, "applications")
        with open(os.path.join(applications, "browser.desktop"), "w") as browser:
            browser.write(cls.BROWSER)
        os.symlink(os.path.join(applications, "browser.desktop"),
                   os.path.join(applications, DESKTOP_ID))
        icons = os.path.join(folders.data, "icons", "hicolor", "scalable", "apps")
        os.makedirs(icons)
        os.symlink(os.path.join(folders.home, ".bashrc"),
                   os.path.join(icons, "com.corvelle.app.svg"))
        os.unlink(os.path.join(folders.config, "mimeapps.list"))
        os.mkfifo(os.path.join(folders.config, "mimeapps.list"))

    def test_planted_links_are_replaced_and_a_fifo_does_not_hold_the_start(self):
        # The class's set-up has waited for the app page: the start went on.
        self.assertTrue(self.program.running())
        applications = os.path.join(self.folders.data, "applications")
        entry = os.path.join(applications, DESKTOP_ID)
        icon = os.path.join(self.folders.data, "icons", "hicolor", "scalable", "apps",
                            "com.corvelle.app.svg")
        harness.wait_until(lambda: not os.path.islink(entry) and not os.path.islink(icon), 10,
                           "the planted links to be replaced")
        with open(os.path.join(self.folders.home, ".bashrc")) as bashrc:
            self.assertEqual(bashrc.read(), self.BASHRC)
        with open(os.path.join(applications, "browser.desktop")) as browser:
            self.assertEqual(browser.read(), self.BROWSER)
        with open(entry) as text:
            self.assertIn("MimeType=x-scheme-handler/corvelle;\n", text.read())
        with open(icon) as svg:
            self.assertIn("<svg", svg.read())
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(self.folders.config,
                                                           "mimeapps.list")).st_mode))


if __name__ == "__main__":
    unittest.main()
