"""The writer's page is never ended without its chance to save, under Windows too: a close of the
window asks the page (its beforeunload, and the program's own question when the page wants to
stay), and every orderly end runs the page's unload handlers before the view goes. A dead
renderer brings the page back, or a failure page when it keeps dying.

The stand-in engine plays the page: `page_asks 1` gives it a beforeunload handler that asks to
stay, `page_hangs 1` a script that never answers; it logs `beforeunload` (with the program's
answer) when the handler's question reaches the program, and `page_unloaded` when the page's
pagehide and visibilitychange handlers run, which is when its beacons leave. `close` is the
controller's Close, after which no handler of the page runs any more."""

import os
import subprocess
import time

import harness_win
from harness_win import APP_URL, START_URL, wait_until

QUESTION_TITLE = "Leave Corvelle?"
STATE_FILE = os.path.join("com.corvelle.app", ".window-state.json")


class PageEndCase(harness_win.WineTestCase):

    def start_with_page(self):
        program = self.start()
        self.start_page_loaded(program)
        return program

    @property
    def state_path(self):
        return os.path.join(self.prefix.app_data, STATE_FILE)

    def question(self, timeout=20):
        """The X id of the program's question, once it is shown."""
        def find():
            ids = self.display.xdotool("search", "--onlyvisible", "--name",
                                       "^" + QUESTION_TITLE).stdout.split()
            return ids[0] if ids else None
        return int(wait_until(find, timeout, "the question whether to leave", 0.1))

    def no_question(self):
        return self.display.xdotool("search", "--onlyvisible", "--name",
                                    "^" + QUESTION_TITLE).stdout.split() == []

    def press(self, window, *keys):
        """Types `keys` into `window` as a user would, through the X server's input."""
        self.display.xdotool("windowactivate", "--sync", window)
        time.sleep(0.3)
        for key in keys:
            self.display.xdotool("key", key)
            time.sleep(0.2)

    def assert_unloaded_then_closed(self, program, uri):
        """The page at `uri` ran its unload handlers before the view was closed."""
        events = program.engine.events()
        unloads = [e["seq"] for e in events if e["event"] == "page_unloaded" and e["uri"] == uri]
        closes = [e["seq"] for e in events if e["event"] == "close"]
        self.assertTrue(unloads, f"the page {uri} never unloaded")
        self.assertTrue(closes, "the view was never closed")
        self.assertLess(unloads[-1], closes[0])


class CloseTest(PageEndCase):

    def test_a_page_without_unsaved_work_closes_at_once_after_its_unload(self):
        program = self.start_with_page()
        program.request_close()
        self.assertEqual(program.wait_exit(), 0, program.log_tail())
        self.assert_unloaded_then_closed(program, START_URL)
        self.assertEqual(program.engine.events("beforeunload"), [])
        self.assertTrue(os.path.isfile(self.state_path))

    def test_unsaved_work_asks_and_stay_keeps_everything_as_it_was(self):
        program = self.start_with_page()
        # The engine's own dialogs are off, so that the question comes to the program.
        settings = [e["value"] for e in program.engine.events("setting")
                    if e["name"] == "AreDefaultScriptDialogsEnabled"]
        self.assertEqual(settings[-1:], [False])
        program.engine.send("page_asks", 1)
        # Twice: the page keeps its handler, and the question comes every time.
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                mark = program.engine.last_seq()
                program.request_close()
                box = self.question()
                # Staying is the default: Enter keeps the writer's work.
                self.press(box, "Return")
                asked = program.engine.wait_for("beforeunload", after=mark)
                self.assertFalse(asked["leave"])
                wait_until(self.no_question, 10, "the question to go")
                time.sleep(1.0)
                self.assertTrue(program.running())
                self.assertEqual([e for e in program.engine.events("page_unloaded")
                                  if e["seq"] > mark], [])
                self.assertEqual(program.engine.events("close"), [])
                # No exit notice ran: the window state was not written.
                self.assertFalse(os.path.exists(self.state_path))
                self.assertTrue(program.window_name().startswith("Corvelle"))

        # The page is still there, still unsaved: the next close asks again, and Leave goes.
        mark = program.engine.last_seq()
        program.request_close()
        box = self.question()
        self.press(box, "shift+Tab", "space")
        asked = program.engine.wait_for("beforeunload", after=mark)
        self.assertTrue(asked["leave"])
        self.assertEqual(program.wait_exit(), 0, program.log_tail())
        self.assert_unloaded_then_closed(program, START_URL)
        self.assertTrue(os.path.isfile(self.state_path))

    def test_the_page_leaving_itself_with_unsaved_work_asks_too(self):
        program = self.start_with_page()
        program.engine.send("page_asks", 1)
        mark = program.engine.last_seq()
        program.engine.send("navigate", APP_URL, 1)
        self.press(self.question(), "Return")
        asked = program.engine.wait_for("beforeunload", after=mark)
        self.assertFalse(asked["leave"])
        time.sleep(1.0)
        self.assertEqual([e for e in program.engine.events("navigation_starting")
                          if e["seq"] > mark], [])
        # The page's own alert and confirm still reach the user, as plain boxes of the program.
        for kind, name in ((1, "confirm"), (0, "alert")):
            with self.subTest(name):
                mark = program.engine.last_seq()
                program.engine.send("script_dialog", kind, f"A {name} of the page")
                box = int(wait_until(lambda: self.display.xdotool(
                    "search", "--onlyvisible", "--name", "^Corvelle$").stdout.split(), 20,
                    f"the page's {name}")[0])
                self.press(box, "Return")
                answered = program.engine.wait_for("script_dialog", after=mark)
                self.assertEqual(answered["kind"], kind)
                self.assertTrue(answered["accepted"])
        self.assertTrue(program.running())

    def test_a_page_that_never_answers_does_not_hold_the_close(self):
        program = self.start_with_page()
        program.engine.send("page_hangs", 1)
        asked_at = time.monotonic()
        program.request_close()
        self.assertEqual(program.wait_exit(timeout=20), 0, program.log_tail())
        self.assertLess(time.monotonic() - asked_at, 12)
        self.assertTrue(program.engine.events("beforeunload_unanswered"))
        self.assertTrue(program.engine.events("close"))


class SessionEndTest(PageEndCase):

    def test_the_end_of_the_session_unloads_the_page_without_a_question(self):
        program = self.start_with_page()
        program.engine.send("page_asks", 1)
        subprocess.run(["wine", "wineboot", "--end-session", "--force"], env=self.prefix.env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=True)
        self.assertEqual(program.wait_exit(), 0, program.log_tail())
        unloads = [e for e in program.engine.events("page_unloaded") if e["uri"] == START_URL]
        self.assertTrue(unloads, "the page never unloaded")
        # Nobody is asked at the session's end; the page goes.
        self.assertEqual([e["leave"] for e in program.engine.events("beforeunload")], [True])
        self.assertTrue(os.path.isfile(self.state_path))


class RendererTest(PageEndCase):

    def test_a_dead_renderer_brings_back_the_last_allowed_page_and_a_loop_shows_a_failure_page(self):
        program = self.start_with_page()
        program.engine.send("navigate", APP_URL, 1)
        program.engine.wait_for("navigation_completed", lambda e: e["uri"] == APP_URL)

        # Once: the page the window last allowed loads again in a new process.
        mark = program.engine.last_seq()
        program.engine.send("process_failed", 1)  # COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_...
        again = program.engine.wait_for("navigation_completed", lambda e: e["uri"] == APP_URL,
                                        after=mark)
        self.assertEqual(again["source"], APP_URL)
        self.assertEqual([e["uri"] for e in program.engine.events("navigate") if e["seq"] > mark],
                         [APP_URL])
        self.assertEqual(program.engine.events("navigate_to_string"), [])

        # Again and again within a minute: no loop, but a page that says what happened.
        for _ in range(2):
            mark = program.engine.last_seq()
            program.engine.send("process_failed", 1)
            program.engine.wait_for("process_failed", after=mark)
            time.sleep(0.5)
        failure = program.engine.wait_for("navigate_to_string", after=mark)
        self.assertIn("Reload", failure["html"])
        self.assertIn("stopped", failure["html"])
        self.assertIn(APP_URL, failure["html"])
        time.sleep(1.0)
        self.assertEqual([e for e in program.engine.events("navigate") if e["seq"] > mark], [])
        self.assertTrue(program.running())
        # Other failures (the GPU process, a utility) are the engine's to mend.
        mark = program.engine.last_seq()
        program.engine.send("process_failed", 4)
        time.sleep(1.0)
        self.assertEqual([e for e in program.engine.events("navigate") if e["seq"] > mark], [])
        self.close(program)


if __name__ == "__main__":
    import unittest
    unittest.main()
