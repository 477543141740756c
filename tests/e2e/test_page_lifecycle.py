"""The writer's words are not lost when the window ends: every close asks the page first (its
beforeunload, put to the user as the program's own question, "Stay" by default), every orderly
end gives the page its unload (pagehide, visibilitychange) and lets the requests those send reach
the service, the desktop session's end (SIGTERM) is such an end, and a renderer that dies is
noticed: the page loads again, and when it dies again and again the window says so.

The page is the fake service's /draft: typing makes it dirty, and as it goes it sends a beacon
from pagehide and a keepalive fetch when it becomes hidden, both naming the page. Each test runs
the program once, under openbox; the program's question is read and answered through a private
accessibility bus, as a screen reader would.
"""

import os
import re
import signal
import time
import unittest

import fake_service
import harness
import test_update

QUESTION = "Leave Corvelle?"
DETAIL = "Changes you made may not be saved."
STATE_FILE = os.path.join("com.corvelle.app", ".window-state.json")


def web_processes(pid):
    """The web engine's renderer processes that the program `pid` started."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as handle:
                stat = handle.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == pid and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


class PageLifecycleTestCase(unittest.TestCase):
    """A private X server with openbox, an accessibility bus and the fake service for the class;
    fresh user folders and one run of the program per test."""

    @classmethod
    def setUpClass(cls):
        harness.require_tools("Xvfb", "xdotool", "xprop", "openbox", "dbus-daemon", "setpriv")
        cls.binary, cls.ca_dir = harness.require_configuration()
        if not fake_service.port_is_free(harness.SERVICE_HOST, harness.SERVICE_PORT):
            raise AssertionError(f"port {harness.SERVICE_PORT} is taken; is another run going on?")
        cls.display = harness.Display(window_manager=True).start()
        cls.addClassCleanup(cls.display.stop)
        cls.bus = test_update.AccessibilityBus(cls.display).start()
        cls.addClassCleanup(cls.bus.stop)
        cls.service = fake_service.FakeService(
            os.path.join(cls.ca_dir, "server.pem"), os.path.join(cls.ca_dir, "server.key"),
            harness.SERVICE_HOST, harness.SERVICE_PORT).start()
        cls.addClassCleanup(cls.service.stop)

    def setUp(self):
        self.start_program()

    def start_program(self):
        """Fresh user folders and a run of the program, moved on to the draft."""
        self.folders = harness.UserFolders()
        self.addCleanup(self.folders.remove)
        self.inspector_port = harness.free_port()
        bus_address = self.bus.address
        inspector = f"127.0.0.1:{self.inspector_port}"

        class AccessibleProgram(harness.Program):
            def env(self):
                env = super().env()
                env.pop("NO_AT_BRIDGE", None)
                env["AT_SPI_BUS_ADDRESS"] = bus_address
                env["WEBKIT_INSPECTOR_HTTP_SERVER"] = inspector
                return env

        mark = time.monotonic()
        type(self).runs = getattr(type(self), "runs", 0) + 1
        self.program = AccessibleProgram(
            self.binary, self.display, self.folders,
            log_name=f"{type(self).__module__}.{self._testMethodName}.{type(self).runs}").start()
        self.addCleanup(self.program.stop)
        self.program.window(timeout=30)
        app = self.service.wait_for_load("/app", timeout=30, after=mark)
        self.service.send(app.page_id, "location.href = '/draft';")
        self.draft = self.service.wait_for_load("/draft", after=mark)
        self.state_path = os.path.join(self.folders.config, STATE_FILE)

    # ---- helpers ----

    def type_into_draft(self, text="the last words"):
        """Real keys into the draft's field: the page sees the writer's own typing."""
        self.program.click(200, 40)
        self.display.xdotool("type", "--delay", "20", text)
        harness.wait_until(
            lambda: self.service.value(self.draft.page_id, "return window.dirty;"), 10,
            "the draft to become dirty")

    def last_words(self, load, after=0.0):
        """The page's requests to /beacon, by the event that sent them."""
        found = {}
        for request in self.service.requests("/beacon", method="POST"):
            if request.time >= after and request.query.get("page") == [load.page_id]:
                found[request.query["event"][0]] = request.body.decode()
        return found

    def questions(self):
        dialogs = self.bus.dialogs(self.program.process.pid) or []
        return [dialog for dialog in dialogs if QUESTION in dialog["labels"]]

    def wait_for_question(self):
        def asked():
            if not self.program.running():
                raise AssertionError(f"the program ended with status "
                                     f"{self.program.process.returncode} without asking")
            return self.questions()
        (question,) = harness.wait_until(asked, 15, "the program's question", 0.2)
        return question

    def question_window(self):
        ids = self.display.xdotool("search", "--onlyvisible", "--name",
                                   "^" + re.escape(QUESTION) + "$").stdout.split()
        return ids[0] if ids else None

    def click_button(self, question, name):
        (button,) = [b for b in question["buttons"] if b["name"] == name]
        x, y = button["x"] + button["width"] // 2, button["y"] + button["height"] // 2
        self.display.xdotool("mousemove", "--sync", x, y)
        self.display.xdotool("click", "1")

    def assert_page_kept(self, text):
        value = self.service.value(self.draft.page_id,
                                   "return document.getElementById('field').value;")
        self.assertEqual(value, text)
        later = [load for load in self.service.loads() if load.time > self.draft.time]
        self.assertEqual(later, [], "another page loaded in the window")


class CloseTest(PageLifecycleTestCase):

    def test_a_dirty_page_is_asked_stay_keeps_it_and_leave_closes_with_its_last_words(self):
        self.type_into_draft("the last words")
        self.program.request_close()
        question = self.wait_for_question()
        self.assertIn(DETAIL, question["labels"])
        self.assertEqual(sorted(b["name"] for b in question["buttons"]), ["Leave", "Stay"])
        self.display.screenshot(os.path.join(harness.artifacts_dir(),
                                             f"{type(self).__module__}.question.png"))

        # Enter means "Stay": the window, the page and its text stay; nothing was written.
        window = harness.wait_until(self.question_window, 10, "the question's window")
        self.display.xdotool("windowfocus", "--sync", window)
        self.display.xdotool("key", "--clearmodifiers", "Return")
        harness.wait_until(lambda: not self.questions(), 10, "the question to go")
        time.sleep(1.0)
        self.assertTrue(self.program.running(), self.program.log_tail())
        self.assertEqual(self.program.window_name(), harness.WINDOW_TITLE)
        self.assert_page_kept("the last words")
        self.assertEqual(self.last_words(self.draft), {})
        self.assertFalse(os.path.exists(self.state_path), "Stay wrote the window state")

        # Asked again, "Leave" ends the program, and the page's last words arrive first.
        self.program.request_close()
        question = self.wait_for_question()
        self.click_button(question, "Leave")
        self.assertEqual(self.program.wait_exit(timeout=15), 0, self.program.log_tail())
        self.assertEqual(self.last_words(self.draft),
                         {"pagehide": "the last words", "hidden": "the last words"})
        self.assertTrue(os.path.isfile(self.state_path), "the window state was not written")

    def test_a_clean_page_closes_without_a_question_and_its_last_words_arrive(self):
        self.program.request_close()
        self.assertEqual(self.program.wait_exit(timeout=15), 0, self.program.log_tail())
        self.assertEqual(self.last_words(self.draft), {"pagehide": "", "hidden": ""})
        self.assertTrue(os.path.isfile(self.state_path))


    def test_a_page_that_does_not_answer_does_not_hold_the_close_for_ever(self):
        # A page stuck in a script never answers the question of its beforeunload, nor leaves.
        self.service.send(self.draft.page_id, "setTimeout(() => { for (;;) {} }, 200);")
        time.sleep(1.0)
        asked_at = time.monotonic()
        self.program.request_close()
        self.assertEqual(self.program.wait_exit(timeout=15), 0, self.program.log_tail())
        # The page's few seconds to answer, and the bound on its unload.
        self.assertLess(time.monotonic() - asked_at, 8.0)
        self.assertTrue(os.path.isfile(self.state_path))


class SessionEndTest(PageLifecycleTestCase):

    def test_the_session_end_signals_end_a_dirty_page_without_a_question_after_its_last_words(self):
        # The desktop session's end (and an interrupt): nobody is there to answer a question.
        for number, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGHUP, "SIGHUP"),
                             (signal.SIGINT, "SIGINT")):
            with self.subTest(name):
                if number != signal.SIGTERM:
                    self.start_program()
                text = f"written before {name}"
                self.type_into_draft(text)
                os.kill(self.program.process.pid, number)
                self.assertEqual(self.program.wait_exit(timeout=15), 0, self.program.log_tail())
                self.assertEqual(self.last_words(self.draft), {"pagehide": text, "hidden": text})
                self.assertTrue(os.path.isfile(self.state_path),
                                "the window state was not written")


class RendererEndTest(PageLifecycleTestCase):

    def kill_renderers(self):
        pids = harness.wait_until(lambda: web_processes(self.program.process.pid), 10,
                                  "the page's renderer")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)

    def test_a_killed_renderer_reloads_the_page_and_a_loop_of_deaths_shows_the_stopped_page(self):
        with self.subTest("one death: the page loads again and reports"):
            mark = time.monotonic()
            self.kill_renderers()
            again = self.service.wait_for_load("/draft", timeout=15, after=mark)
            self.assertEqual(again.href, self.draft.href)
            self.assertEqual(self.service.value(again.page_id, "return 1;"), 1)

        with self.subTest("deaths again and again: the stopped page, then Reload"):
            mark = time.monotonic()
            self.kill_renderers()
            self.service.wait_for_load("/draft", timeout=15, after=mark)
            mark = time.monotonic()
            self.kill_renderers()

            def stopped_page():
                # The page of a renderer that is going away may still be listed: look afresh.
                inspector = harness.Inspector(self.inspector_port)
                try:
                    inspector.attach(harness.SERVICE_ORIGIN + "/draft", timeout=2)
                    heading = inspector.evaluate(
                        "document.querySelector('main') && "
                        "document.querySelector('main').dataset.kind === 'stopped' && "
                        "document.querySelector('#stopped h1').textContent")
                except (AssertionError, OSError):
                    heading = None
                if not heading:
                    inspector.close()
                    return None
                return inspector, heading
            inspector, heading = harness.wait_until(stopped_page, 20, "the stopped page", 0.3)
            self.assertEqual(heading, "The page stopped working")
            # It does not loop: no page of the service loads by itself.
            time.sleep(2.0)
            self.assertEqual([load for load in self.service.loads() if load.time >= mark], [])
            self.screenshot("stopped-page")
            inspector.evaluate("document.getElementById('reload').click(), 0")
            inspector.close()
            back = self.service.wait_for_load("/draft", timeout=15, after=mark)
            self.assertEqual(back.href, self.draft.href)

    def screenshot(self, name):
        path = os.path.join(harness.artifacts_dir(), f"{type(self).__module__}.{name}.png")
        self.display.screenshot(path)


if __name__ == "__main__":
    unittest.main()
