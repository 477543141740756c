"""corvelle.exe under Wine starts with its window titled by its version, asks the engine for the
built-in start page and serves it itself from its own files, with the document-start scripts in
place before the first navigation and acting in the top frame only. Without a web engine it ends
through the fatal stop with its text."""

import os
import subprocess
import time
import unittest

import harness_win
from harness_win import START_URL, body_of, header, wait_until
from window_state_cases import format_state, record

# COREWEBVIEW2_WEB_RESOURCE_CONTEXT values.
CONTEXT_ALL = 0
CONTEXT_DOCUMENT = 1
CONTEXT_SCRIPT = 6


class StartupTest(harness_win.WineTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(harness_win.START_PAGE_FILE, "rb") as handle:
            cls.start_page = handle.read()

    def test_the_window_is_titled_and_the_start_page_comes_from_the_program(self):
        program = self.start()
        self.assertEqual(program.window_name(), harness_win.WINDOW_TITLE)
        served = self.start_page_loaded(program)
        self.assertEqual(served["context"], CONTEXT_DOCUMENT)
        self.assertEqual(served["response"], "set")
        self.assertEqual((served["status"], served["reason"]), (200, "OK"))
        self.assertEqual(body_of(served), self.start_page)
        self.assertRegex(header(served, "Content-Type") or "", r"^text/html\b")
        navigations = program.engine.events("navigation_starting")
        self.assertEqual([(event["uri"], event["cancel"]) for event in navigations],
                         [(START_URL, False)])
        self.close(program)

    def test_the_engine_gets_the_program_profile_and_is_closed_on_exit(self):
        program = self.start()
        self.start_page_loaded(program)
        environment = program.engine.wait_for("create_environment")
        local = harness_win.windows_path(self.prefix.user_folder("AppData", "Local"))
        folder = environment["user_data_folder"]
        # Wine names the user's folder with its C: path; compare the part below the user folder.
        self.assertTrue(folder.lower().endswith("\\appdata\\local\\com.corvelle.app"),
                        f"{folder!r} is not the program's local data folder ({local})")
        # The controller follows the window and is shown.
        bounds = program.engine.wait_for("bounds")
        self.assertGreater(bounds["right"] - bounds["left"], 0)
        self.assertGreater(bounds["bottom"] - bounds["top"], 0)
        before = program.engine.last_seq()
        self.close(program)
        program.engine.wait_for("close", after=before, timeout=1)
        # Host objects stay off, and the web messages the bridge rides on stay on.
        settings = {event["name"]: event["value"] for event in program.engine.events("setting")}
        self.assertEqual(settings.get("AreHostObjectsAllowed"), False)
        self.assertNotEqual(settings.get("IsWebMessageEnabled"), False)
        self.assertEqual(program.engine.events("unimplemented"), [])

    def test_scripts_and_filters_are_in_place_before_the_first_navigation(self):
        program = self.start()
        self.start_page_loaded(program)
        engine = program.engine
        first_navigate = engine.events("navigate")[0]
        self.assertEqual(first_navigate["uri"], START_URL)
        scripts = engine.events("add_script")
        filters = engine.events("add_filter")
        self.assertTrue(scripts, "no document-start script was added")
        self.assertLess(max(event["seq"] for event in scripts + filters), first_navigate["seq"])
        self.assertIn("http://corvelle.localhost/*", [event["uri"] for event in filters])
        # Every script the first document ran was added by then.
        created = engine.wait_for("document_created", lambda event: event["uri"] == START_URL)
        self.assertEqual(created["scripts"], [event["id"] for event in scripts])
        self.close(program)

        texts = [event["script"] for event in scripts]
        top = harness_win.run_document_scripts(texts, top=True)
        self.assertEqual(top["errors"], [])
        self.assertEqual(top["marker"], {"platform": "windows", "version": harness_win.VERSION,
                                         "appUrl": harness_win.APP_URL})
        self.assertTrue(top["markerFrozen"])
        self.assertTrue(top["bridge"], "the bridge is missing in the top frame")
        frame = harness_win.run_document_scripts(texts, top=False)
        self.assertEqual(frame["errors"], [])
        self.assertEqual((frame["marker"], frame["bridge"], frame["globals"]), (None, False, []),
                         "a script acted inside a frame")

    def test_every_path_of_the_built_in_host_and_nothing_else_serves_the_start_page(self):
        # (name, address, resource context, whether the program answers with the start page)
        cases = [
            ("the built-in host's root", "http://corvelle.localhost/", CONTEXT_DOCUMENT, True),
            ("a path that names no file", "http://corvelle.localhost/no-such-file.js",
             CONTEXT_SCRIPT, True),
            ("a percent-encoded climb out of the built-in folder",
             "http://corvelle.localhost/%2e%2e/%2e%2e/windows/win.ini", CONTEXT_DOCUMENT, True),
            ("a query and a fragment", "http://corvelle.localhost/index.html?x=1", CONTEXT_ALL,
             True),
            ("the built-in host at another port", "http://corvelle.localhost:8080/index.html",
             CONTEXT_DOCUMENT, False),
            ("the built-in host inside another host's name",
             "http://corvelle.localhost.elsewhere.invalid/index.html", CONTEXT_DOCUMENT, False),
            ("another host", "https://elsewhere.invalid/index.html", CONTEXT_DOCUMENT, False),
        ]
        program = self.start()
        self.start_page_loaded(program)
        for name, address, context, served in cases:
            with self.subTest(name):
                events = program.engine.send("request", address, context)
                outcome = [event for event in events
                           if event["event"] in ("web_resource_requested", "web_resource_network")]
                self.assertEqual(len(outcome), 1, events)
                outcome = outcome[0]
                answered = (outcome["event"] == "web_resource_requested"
                            and outcome["response"] == "set")
                if served:
                    self.assertTrue(answered, f"{address} was not answered: {outcome}")
                    self.assertEqual(outcome["status"], 200)
                    self.assertEqual(body_of(outcome), self.start_page)
                elif answered:
                    # Seen by the program's handler after all: then it must not pass for the
                    # built-in host.
                    self.assertNotEqual(outcome["status"], 200, outcome)
                    self.assertNotEqual(body_of(outcome), self.start_page)
        self.assertTrue(program.running())
        self.close(program)


IDENTIFIER = "com.corvelle.app"


class Peer:
    """Another program of the prefix playing the running copy's listener: a window of the
    listener's class and title (tests/unit/single_instance/win32/desktop_peer.cpp), answering
    `answer`."""

    def __init__(self, prefix, answer, *options):
        command = [harness_win.require_desktop_peer(), "listen", IDENTIFIER, str(answer), *options]
        self.process = subprocess.Popen(
            harness_win.harness.tied_to_this_process(["wine", *command]), env=prefix.env(),
            cwd=prefix.root, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, start_new_session=True)
        # Only the first line: a program the peer brings up (Wine's desktop) may hold the pipe.
        ready = self.process.stdout.readline()
        if ready.strip() != b"ready":
            raise AssertionError(f"the peer did not start: {ready!r}, "
                                 f"status {self.process.poll()}")

    def finish(self):
        """Ends the peer; the number of launches it received."""
        self.process.stdin.close()
        return self.process.wait(timeout=30)

    def stop(self):
        harness_win.harness._stop_process(self.process)
        for stream in (self.process.stdin, self.process.stdout):
            stream.close()


class SecondStartTest(harness_win.WineTestCase):
    """A second start against what holds the lock and the listener's name: only a listener of
    this user's own kind of process takes the launch, it gets it once, and the running copy's
    listener refuses launches over 64 KiB."""

    LINK = "corvelle://auth?verifier=second"

    def peer(self, answer, *options):
        peer = Peer(self.prefix, answer, *options)
        self.addCleanup(peer.stop)
        return peer

    def second_start(self):
        self.runs += 1
        program = harness_win.WinProgram(
            self.binary, self.prefix, harness_win.Engine(), self.standin,
            log_name=f"{type(self).__name__}.{self._testMethodName}.{self.runs}",
            arguments=[self.LINK])
        self.addCleanup(program.engine.remove)
        program.start()
        self.addCleanup(program.stop)
        return program

    def test_a_listener_that_cannot_be_examined_is_no_running_copy(self):
        # Lock and window held by a process that shuts everyone out, as another user's does.
        peer = self.peer(1, "--lock", "--protect")
        program = self.second_start()
        # The start runs as a copy of its own and takes its link itself.
        program.window()
        login = program.engine.wait_for("navigate", lambda event: "/login?" in event["uri"], 30)
        self.assertTrue(login["uri"].endswith("verifier=second"), login)
        self.assertEqual(peer.finish(), 0, "the look-alike received the launch")
        self.close(program)

    def test_a_second_start_sends_once_and_ends_with_0_whatever_the_answer(self):
        for answer in (0, 7):
            with self.subTest(answer=answer):
                peer = self.peer(answer, "--lock")
                program = self.second_start()
                self.assertEqual(program.wait_exit(timeout=60), 0, program.log_tail())
                self.assertEqual(peer.finish(), 1)
                self.assertEqual(program.stderr(), "")
                self.assertEqual(program.engine.events(), [])

    def test_the_listener_refuses_a_launch_over_64_kib(self):
        program = self.start()
        self.start_page_loaded(program)
        peer = harness_win.require_desktop_peer()
        # (bytes sent in all, the launch's answer, whether its link reaches the sign-in page)
        for size, answer, signs_in in [(64 * 1024 + 1, 0, False), (64 * 1024, 1, True)]:
            with self.subTest(size=size):
                mark = program.engine.last_seq()
                launch = f"C:\\|corvelle.exe|corvelle://auth?verifier=size{size}"
                result = self.prefix.run(peer, "send", IDENTIFIER, str(size), launch)
                self.assertEqual(result.returncode, answer, result.stdout)
                if signs_in:
                    login = program.engine.wait_for(
                        "navigate", lambda event: "/login?" in event["uri"], 30, after=mark)
                    self.assertTrue(login["uri"].endswith(f"verifier=size{size}"), login)
                else:
                    time.sleep(1.0)
                    self.assertEqual([event for event in program.engine.events("navigate")
                                      if event["seq"] > mark], [])
                self.assertTrue(program.running())
        self.close(program)


class MissingRuntimeTest(harness_win.WineTestCase):
    """Without the WebView2 runtime the program says so in a box of its own, read and answered
    here by another program of the prefix, offers the runtime's download page and ends."""

    DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
    OPEN, CLOSE = "Open the download page", "Close"

    def box(self, press=None):
        """The texts of the program's box, once it shows; presses the button `press`."""
        peer = harness_win.require_desktop_peer()
        result = self.prefix.run(peer, "box", "Corvelle", *([press] if press else []),
                                 timeout=120)
        self.assertEqual(result.returncode, 0, f"no box, or no button {press!r}")
        return result.stdout.decode("utf-8").replace("\r\n", "\n").split("\n")[:-1]

    def test_without_a_web_engine_the_user_is_told_and_offered_the_download_page(self):
        state_file = os.path.join(self.prefix.app_data, "com.corvelle.app", ".window-state.json")
        # (button, whether the download page reaches the system's browser)
        for press, opened in [(self.OPEN, True), (self.CLOSE, False)]:
            with self.subTest(press):
                # What the user had stays as it was.
                os.makedirs(os.path.dirname(state_file), exist_ok=True)
                kept = format_state({"main": record(1000, 700, 10, 20)}).encode()
                with open(state_file, "wb") as handle:
                    handle.write(kept)
                before = len(self.prefix.launches())
                program = self.start(with_runtime=False)
                texts = self.box()
                self.assertTrue(any("Microsoft Edge WebView2 Runtime" in text and
                                    "not installed" in text for text in texts), texts)
                self.assertIn(self.OPEN, texts)
                self.assertIn(self.CLOSE, texts)
                self.assertTrue(program.running(), "the program ended before it was answered")
                self.box(press)
                self.assertEqual(program.wait_exit(timeout=60), 1)
                if opened:
                    wait_until(lambda: len(self.prefix.launches()) > before, 30,
                               "the download page to be opened")
                    self.assertEqual(self.prefix.launches()[before:], [self.DOWNLOAD_PAGE])
                else:
                    time.sleep(1.0)
                    self.assertEqual(self.prefix.launches()[before:], [])
                # No fatal stop, and nothing of the engine was loaded.
                self.assertEqual(program.stderr(), "")
                self.assertEqual(program.engine.events(), [])
                with open(state_file, "rb") as handle:
                    self.assertEqual(handle.read(), kept)


if __name__ == "__main__":
    unittest.main()
