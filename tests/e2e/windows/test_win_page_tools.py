"""What the WebView2 window adds to the engine's own tools: the zoom level of the service's pages
kept in the program's settings file and applied at the next start (the engine's own keys change
it, Ctrl+0 among them), a damaged settings file ignored, F11 in and out of full screen, Ctrl+W
and Ctrl+Q closing the window the way its close button does, and notifications granted to the
service's top document only; the find bar on the engine's find interface, and the window's keys
going to the page first. The stand-in raises the engine's zoom, key and find events as a user's
keys and a page would; the page's own part of the keys is the program's real document-start
script, run in node against a stand-in document."""

import json
import os
import subprocess
import time
import unittest

import harness_win
from harness_win import APP_URL, SERVICE_ORIGIN, START_URL, wait_until

VK_RETURN, VK_ESCAPE, VK_F3, VK_F11 = 0x0D, 0x1B, 0x72, 0x7A
NOTIFICATIONS, CAMERA = 4, 2
ALLOW, DENY, DEFAULT = 1, 2, 0


def read_text(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


# The document-start scripts in a stand-in top document whose window takes keydown listeners;
# each press is dispatched to them, then the page's own handler (added after the program's
# script, as every page script is) calls preventDefault when the press says so, then the
# timers run. Prints the messages the scripts posted at start and after each press.
_PRESS_KEYS = r"""
const vm = require("vm");
const { scripts, presses } = JSON.parse(require("fs").readFileSync(0, "utf8"));
const posted = [];
const listeners = [];
const timers = [];
const page = {
  chrome: { webview: { postMessage: (text) => posted.push(text), addEventListener() {} } },
  addEventListener(type, listener) { if (type === "keydown") listeners.push(listener); },
  setTimeout(callback) { timers.push(callback); },
};
page.window = page;
page.self = page;
page.top = page;
vm.createContext(page);
for (const script of scripts) vm.runInContext(script, page);
const results = [posted.splice(0)];
for (const press of presses) {
  const event = {
    key: press.key, ctrlKey: !!press.ctrl, shiftKey: !!press.shift, altKey: false,
    metaKey: false, isTrusted: true, defaultPrevented: false,
    preventDefault() { this.defaultPrevented = true; },
  };
  for (const listener of listeners) listener(event);
  if (press.prevent) event.preventDefault();
  while (timers.length) timers.shift()();
  results.push(posted.splice(0));
}
process.stdout.write(JSON.stringify(results));
"""


def page_key_reports(scripts, presses):
    """What the program's scripts post at document start, and for each press."""
    harness_win.harness.require_tools("node")
    result = subprocess.run(["node", "-e", _PRESS_KEYS],
                            input=json.dumps({"scripts": scripts, "presses": presses}),
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"node failed: {result.stderr}")
    return json.loads(result.stdout)


class PageToolsTest(harness_win.WineTestCase):

    def settings_path(self):
        return os.path.join(self.prefix.app_data, "com.corvelle.app", "settings.json")

    def open_app(self, program):
        self.start_page_loaded(program)
        mark = program.engine.last_seq()
        program.engine.send("navigate", APP_URL, 1)
        program.engine.wait_for("navigation_completed", lambda event: event["uri"] == APP_URL,
                                after=mark)
        return mark

    def zooms(self, program, after=0):
        return [event["value"] for event in program.engine.events("zoom") if event["seq"] > after]

    def window_rect(self, program):
        mark = program.engine.last_seq()
        program.engine.send("window_rect")
        return program.engine.wait_for("window_rect", after=mark)

    def windows(self, program):
        mark = program.engine.last_seq()
        program.engine.send("windows")
        return program.engine.wait_for("windows", after=mark)

    def find_bar(self, program):
        """The find bar as it shows: open or not, its word, its count, and the keyboard's place."""
        shown = self.windows(program)
        bars = [w for w in shown["windows"] if w["class"] == "CorvelleFindBar"]
        if not bars:
            return {"open": False, "word": None, "count": None, "focus": shown["focus"],
                    "focus_is_view": shown["focus_is_view"]}
        parts = [w for w in shown["windows"] if w["parent"] == "CorvelleFindBar"]
        field = [w["text"] for w in parts if w["class"] == "Edit"]
        count = [w["text"] for w in parts if w["class"] == "Static"]
        return {"open": bars[0]["visible"], "word": field[0], "count": count[0],
                "focus": shown["focus"], "focus_is_view": shown["focus_is_view"]}

    def accelerator(self, events):
        return [event for event in events if event["event"] == "accelerator_key"][0]

    def test_zoom_is_kept_across_a_restart_reset_and_a_damaged_file_ignored(self):
        program = self.start()
        self.open_app(program)
        program.engine.send("user_zoom", "1.25")
        wait_until(lambda: os.path.exists(self.settings_path()), 10, "the settings file")
        with open(self.settings_path()) as handle:
            self.assertEqual(json.load(handle), {"zoom": 1.25})
        # Ctrl+W: the window closes as from its close button.
        events = program.engine.send("key", ord("W"), "ctrl")
        self.assertTrue([e for e in events if e["event"] == "accelerator_key"][0]["handled"])
        self.assertEqual(program.wait_exit(), 0, program.log_tail())

        program = self.start()
        served = self.start_page_loaded(program)
        # The built-in start page is not the service's: it stays at 100 %.
        self.assertEqual(self.zooms(program), [])
        mark = self.open_app(program)
        wait_until(lambda: self.zooms(program, mark) == [1.25], 10, "the kept zoom applied")
        self.assertGreater(served["seq"], 0)
        # The engine's Ctrl+0 sets 100 %: the reset is kept.
        program.engine.send("user_zoom", "1")
        wait_until(lambda: read_text(self.settings_path()) == "{}", 10, "the reset kept")
        # Ctrl+Q closes the same way.
        program.engine.send("key", ord("Q"), "ctrl")
        self.assertEqual(program.wait_exit(), 0, program.log_tail())

        for damaged in ('{"zoom": 1.5', '{"zoom": 0}', "[1.5]"):
            with self.subTest(damaged):
                with open(self.settings_path(), "w") as handle:
                    handle.write(damaged)
                program = self.start()
                mark = self.open_app(program)
                time.sleep(0.5)
                self.assertEqual(self.zooms(program, mark), [])
                program.engine.send("user_zoom", "0.9")
                wait_until(lambda: read_text(self.settings_path()) == '{\n  "zoom": 0.9\n}',
                           10, "the damaged file replaced")
                self.close(program)

    def test_f11_toggles_full_screen_and_escape_leaves_it(self):
        program = self.start()
        self.open_app(program)
        normal = self.window_rect(program)
        self.assertFalse(self.window_rect(program)["client_width"] == self.SCREEN[0])
        events = program.engine.send("key", VK_F11)
        self.assertTrue([e for e in events if e["event"] == "accelerator_key"][0]["handled"])
        full = self.window_rect(program)
        self.assertEqual((full["left"], full["top"], full["right"], full["bottom"]),
                         (0, 0, *self.SCREEN))
        program.engine.send("key", VK_F11)
        back = self.window_rect(program)
        self.assertEqual((back["left"], back["top"], back["right"], back["bottom"]),
                         (normal["left"], normal["top"], normal["right"], normal["bottom"]))

        program.engine.send("key", VK_F11)
        self.assertEqual(self.window_rect(program)["right"], self.SCREEN[0])
        events = program.engine.send("key", VK_ESCAPE)
        # The page hears Escape as well: the program does not use it up.
        self.assertFalse([e for e in events if e["event"] == "accelerator_key"][0]["handled"])
        back = self.window_rect(program)
        self.assertEqual(back["right"], normal["right"])
        # Outside full screen Escape is the page's alone.
        events = program.engine.send("key", VK_ESCAPE)
        self.assertFalse([e for e in events if e["event"] == "accelerator_key"][0]["handled"])
        self.assertEqual(self.window_rect(program)["right"], normal["right"])
        self.close(program)

    def test_find_bar_finds_counts_steps_and_gives_the_focus_back(self):
        program = self.start()
        engine = program.engine
        self.open_app(program)
        engine.send("page_text", "Draft one. The draft is a DRAFT; drafting goes on.")
        self.assertFalse(self.find_bar(program)["open"])
        events = engine.send("key", ord("F"), "ctrl")
        self.assertTrue(self.accelerator(events)["handled"])
        bar = self.find_bar(program)
        self.assertEqual((bar["open"], bar["focus"], bar["count"]), (True, "Edit", ""))

        mark = engine.last_seq()
        engine.send("type", "dRaFt")
        started = [e for e in engine.events("find_start") if e["seq"] > mark]
        self.assertEqual([e["term"] for e in started], ["d", "dR", "dRa", "dRaF", "dRaFt"])
        # Case-insensitive, every match highlighted, parts of words found, this bar instead of
        # the engine's.
        self.assertEqual({key: started[-1][key] for key in
                          ("case_sensitive", "highlight_all", "match_word", "suppress_dialog")},
                         {"case_sensitive": False, "highlight_all": True, "match_word": False,
                          "suppress_dialog": True})
        wait_until(lambda: self.find_bar(program)["count"] == "1 of 4", 10, "1 of 4")

        # Enter, Shift+Enter, F3, Shift+F3, Ctrl+G, Ctrl+Shift+G, wrapping at both ends.
        steps = [((VK_RETURN, ""), "2 of 4"), ((VK_RETURN, "shift"), "1 of 4"),
                 ((VK_F3, "shift"), "4 of 4"), ((VK_F3, ""), "1 of 4"),
                 ((ord("G"), "ctrl+shift"), "4 of 4"), ((ord("G"), "ctrl"), "1 of 4")]
        for (key, modifiers), says in steps:
            with self.subTest(key=key, modifiers=modifiers):
                engine.send("press", key, modifiers)
                wait_until(lambda: self.find_bar(program)["count"] == says, 10, says)
        # The engine's own count changes (the page changed): the bar follows it.
        engine.send("find_matches", 7, 3)
        wait_until(lambda: self.find_bar(program)["count"] == "3 of 7", 10, "3 of 7")
        engine.send("type", "zz")
        wait_until(lambda: self.find_bar(program)["count"] == "No results", 10, "No results")
        engine.send("press", VK_RETURN, "")
        self.assertEqual(self.find_bar(program)["count"], "No results")
        # Away to another program and back: the keyboard returns to the bar, not the page.
        engine.send("switch_away_and_back")
        self.assertEqual(self.find_bar(program)["focus"], "Edit")

        mark = engine.last_seq()
        engine.send("press", VK_ESCAPE, "")
        bar = self.find_bar(program)
        self.assertEqual((bar["open"], bar["focus_is_view"]), (False, True))
        self.assertTrue([e for e in engine.events("find_stop") if e["seq"] > mark])
        self.assertTrue([e for e in engine.events("move_focus") if e["seq"] > mark])
        engine.send("switch_away_and_back")
        self.assertTrue(self.find_bar(program)["focus_is_view"])

        # Open again: the word is kept and selected, so that typing replaces it.
        engine.send("key", ord("F"), "ctrl")
        self.assertEqual(self.find_bar(program)["word"], "dRaFtzz")
        engine.send("type", "one")
        wait_until(lambda: self.find_bar(program)["count"] == "1 of 1", 10, "1 of 1")
        self.assertEqual(self.find_bar(program)["word"], "one")
        # The window's own keys still work from the field.
        engine.send("press", VK_F11, "")
        self.assertEqual(self.window_rect(program)["right"], self.SCREEN[0])
        engine.send("press", ord("W"), "ctrl")
        self.assertEqual(program.wait_exit(), 0, program.log_tail())

    def test_a_runtime_without_the_find_interface_keeps_its_own_find(self):
        program = self.start(extra_env={"CORVELLE_STANDIN_FIND": "0"})
        self.open_app(program)
        for key, modifiers in ((ord("F"), "ctrl"), (VK_F3, ""), (ord("G"), "ctrl")):
            with self.subTest(key=key):
                accelerator = self.accelerator(program.engine.send("key", key, modifiers))
                self.assertEqual((accelerator["handled"], accelerator["browser_key"]),
                                 (False, True))
        self.assertFalse(self.find_bar(program)["open"])
        self.assertEqual([w for w in self.windows(program)["windows"]
                          if w["class"] == "CorvelleFindBar"], [])
        self.close(program)

    def test_the_page_goes_first_with_the_windows_keys(self):
        program = self.start()
        engine = program.engine
        self.open_app(program)
        created = [e for e in engine.events("document_created") if e["uri"] == APP_URL][-1]
        added = {event["id"]: event["script"] for event in engine.events("add_script")}
        scripts = [added[script] for script in created["scripts"]]
        presses = [
            {"key": "F11"},                              # 1 the page leaves it: full screen
            {"key": "F11", "prevent": True},             # 2 the page keeps it
            {"key": "Escape"},                           # 3 leaves full screen
            {"key": "f", "ctrl": True, "prevent": True}, # 4 the page's own find
            {"key": "f", "ctrl": True},                  # 5 the program's find bar
            {"key": "w", "ctrl": True, "prevent": True}, # 6 the page keeps its close key
            {"key": "a"},                                # 7 typing: never reported
            {"key": "q", "ctrl": True},                  # 8 the window closes
        ]
        reports = page_key_reports(scripts, presses)
        self.assertEqual(reports[0], ["keys\nready"])
        self.assertEqual(reports[1:], [["keys\nF11"], [], ["keys\nEscape"], [], ["keys\nCtrl+F"],
                                       [], [], ["keys\nCtrl+Q"]])
        normal = self.window_rect(program)["right"]

        def page_says(report):
            if report:
                engine.send("message", APP_URL, report[0])

        page_says(reports[0])
        # A key the page has not had yet is the page's: the program does not act on it.
        accelerator = self.accelerator(engine.send("key", VK_F11))
        self.assertEqual((accelerator["handled"], self.window_rect(program)["right"]),
                         (False, normal))
        page_says(reports[1])
        wait_until(lambda: self.window_rect(program)["right"] == self.SCREEN[0], 10,
                   "full screen once the page left F11 alone")
        engine.send("key", VK_F11)
        page_says(reports[2])
        time.sleep(0.3)
        self.assertEqual(self.window_rect(program)["right"], self.SCREEN[0])
        engine.send("key", VK_ESCAPE)
        page_says(reports[3])
        wait_until(lambda: self.window_rect(program)["right"] == normal, 10, "out of full screen")

        # Ctrl+F reaches the page without the engine's own find bar.
        accelerator = self.accelerator(engine.send("key", ord("F"), "ctrl"))
        self.assertEqual((accelerator["handled"], accelerator["browser_key"]), (False, False))
        page_says(reports[4])
        time.sleep(0.3)
        self.assertFalse(self.find_bar(program)["open"])
        engine.send("key", ord("F"), "ctrl")
        page_says(reports[5])
        wait_until(lambda: self.find_bar(program)["open"], 10, "the find bar")
        engine.send("press", VK_ESCAPE, "")

        # A report the user's keys did not cause, or from another sender, does nothing.
        engine.send("message", APP_URL, "keys\nF11")
        engine.send("message", APP_URL, "keys\nCtrl+W")
        engine.send("key", VK_F11)
        engine.send("message", "https://elsewhere.invalid/", "keys\nF11")
        engine.send("message", APP_URL, "keys\nF12")
        engine.send("key", ord("W"), "ctrl")
        page_says(reports[6])
        page_says(reports[7])
        time.sleep(0.5)
        self.assertTrue(program.running())
        self.assertEqual(self.window_rect(program)["right"], normal)

        engine.send("key", ord("Q"), "ctrl")
        page_says(reports[8])
        self.assertEqual(program.wait_exit(), 0, program.log_tail())

    def test_notifications_only_for_the_services_top_document(self):
        program = self.start()
        engine = program.engine
        self.start_page_loaded(program)

        def state(origin, kind):
            mark = engine.last_seq()
            engine.send("permission", origin, kind, 1)
            return engine.wait_for("permission_requested", after=mark)["state"]

        # On the built-in page the service's origin is a frame's, not the top document's.
        self.assertEqual(state(SERVICE_ORIGIN + "/", NOTIFICATIONS), DENY)
        self.open_app(program)
        cases = [
            ("the service's page", SERVICE_ORIGIN + "/", NOTIFICATIONS, ALLOW),
            ("a foreign frame", "https://elsewhere.invalid/", NOTIFICATIONS, DENY),
            ("the built-in files' https host", "https://corvelle.localhost/", NOTIFICATIONS,
             DENY),
            # Other permissions keep the rule they had: the engine decides for the service.
            ("the camera for the service", SERVICE_ORIGIN + "/", CAMERA, DEFAULT),
            ("the camera for a foreign frame", "https://elsewhere.invalid/", CAMERA, DENY),
        ]
        for name, origin, kind, expected in cases:
            with self.subTest(name):
                self.assertEqual(state(origin, kind), expected)
        self.close(program)


if __name__ == "__main__":
    unittest.main()
