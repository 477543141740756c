"""What a writer expects of the window around the service's page: find in the page, a zoom level
that stays from one run to the next, full screen on F11, the service's notifications on the
desktop, and the keyboard's close keys. The find bar is read through the accessibility bus, as
a screen reader reads it; full screen from the window manager's state of the window."""

import json
import os
import subprocess
import sys
import time
import unittest
import urllib.parse

import harness
import notification_service

SETTINGS = ("com.corvelle.app", "settings.json")

# The page of the find cases: three matches of "apple" in any case, none inside the text field,
# and a record of the keys the page saw. A page that sets window.takeKeys keeps those keys.
FIND_PAGE = """
document.body.innerHTML = `
  <textarea id="field" style="position: absolute; left: 0; top: 0; width: 600px; height: 80px;
    font: 24px sans-serif; margin: 0; padding: 4px; border: 0">draft</textarea>
  <p style="position: absolute; top: 120px; font: 20px sans-serif">
    An apple, a banana and an Apple pie; one more APPLE at the end.</p>`;
window.keys = [];
window.takeKeys = [];
addEventListener("keydown", (event) => {
  window.keys.push((event.ctrlKey ? "ctrl+" : "") + event.key);
  if (window.takeKeys.includes((event.ctrlKey ? "ctrl+" : "") + event.key)) {
    event.preventDefault();
  }
});
const field = document.getElementById("field");
return true;
"""

# A button over the page's top left corner whose click asks for notifications.
ASK_ON_CLICK = """
document.body.innerHTML = '<button id="ask" style="position: absolute; left: 0; top: 0;'
  + ' width: 300px; height: 100px">ask</button>';
window.answer = null;
document.getElementById("ask").onclick = () =>
  Notification.requestPermission().then((answer) => { window.answer = answer; });
return true;
"""


# ---- the accessibility bus ----

def read_find_bar(pid):
    """The reader process: prints the find bar of the program `pid` as JSON, or null when none
    shows: {"text": the search word, "count": the count's words}."""
    try:
        import pyatspi
    except ImportError:
        sys.exit(3)
    for application in pyatspi.Registry.getDesktop(0):
        if application is None or application.get_process_id() != pid:
            continue
        for window in application:
            entries = pyatspi.findAllDescendants(
                window, lambda child: child.getRole() == pyatspi.ROLE_TEXT
                and child.name == "Find in page")
            for entry in entries:
                if not entry.getState().contains(pyatspi.STATE_SHOWING):
                    continue
                text = entry.queryText()
                bar = entry.parent
                labels = [child.name for child in bar
                          if child is not None and child.getRole() == pyatspi.ROLE_LABEL]
                print(json.dumps({"text": text.getText(0, -1), "count": " ".join(labels),
                                  "focused": entry.getState().contains(pyatspi.STATE_FOCUSED)}))
                return
    print("null")


def read_text(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


class AccessibleCase(harness.ProgramTestCase):
    """The program on a private accessibility bus."""

    @classmethod
    def prepare_folders(cls, folders):
        import test_update  # the accessibility bus of the update notice's tests
        cls.a11y = test_update.AccessibilityBus(cls.display).start()
        cls.addClassCleanup(cls.a11y.stop)
        cls.program_env = {**cls.program_env, "NO_AT_BRIDGE": "0",
                           "AT_SPI_BUS_ADDRESS": cls.a11y.address}

    def find_bar(self):
        result = subprocess.run(
            ["/usr/bin/python3", os.path.abspath(__file__), "--read-find-bar",
             str(self.program.process.pid)],
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.display.name,
                 "AT_SPI_BUS_ADDRESS": self.a11y.address, "PYTHONDONTWRITEBYTECODE": "1"},
            capture_output=True, text=True, timeout=30)
        if result.returncode == 3:
            raise AssertionError("python3-pyatspi is missing (run scripts/install-deps.sh)")
        if result.returncode != 0:
            raise AssertionError(f"reading the find bar failed: {result.stderr}")
        return json.loads(result.stdout)

    def wait_for_bar(self, count, what):
        seen = {}

        def says():
            seen["bar"] = self.find_bar()
            return seen["bar"] if seen["bar"] is not None and seen["bar"]["count"] == count else None
        try:
            return harness.wait_until(says, 10, f"{what}: the find bar to say {count!r}", 0.2)
        except AssertionError as error:
            raise AssertionError(f"{error}; it shows {seen.get('bar')}") from None

    def keys(self, *names):
        result = self.display.xdotool("key", "--clearmodifiers", *names)
        if result.returncode != 0:
            raise AssertionError(f"xdotool key failed: {result.stderr}")

    def type(self, text):
        result = self.display.xdotool("type", "--delay", "30", text)
        if result.returncode != 0:
            raise AssertionError(f"xdotool type failed: {result.stderr}")

    def value(self, code):
        return self.service.value(self.page.page_id, code)


class FindBarTest(AccessibleCase):

    def setUp(self):
        self.go("/editor")
        self.value(FIND_PAGE)
        # The caret in the middle of the writer's word.
        self.program.click(300, 40)
        self.value("field.setSelectionRange(2, 2); return true;")
        harness.wait_until(lambda: self.value("return document.activeElement === field;"), 5,
                           "the text field to take the focus")

    def tearDown(self):
        self.keys("Escape")

    def test_finds_counts_steps_and_gives_the_focus_back(self):
        self.assertIsNone(self.find_bar())
        self.keys("ctrl+f")
        bar = self.wait_for_bar("", "ctrl+f")
        self.assertTrue(bar["focused"])
        self.type("apple")
        self.wait_for_bar("1 of 3", "typing the word")
        self.screenshot("find-bar")
        # The word went into the bar, not into the writer's text.
        self.assertEqual(self.value("return field.value;"), "draft")

        steps = [("Return", "2 of 3"), ("Return", "3 of 3"), ("Return", "1 of 3"),
                 ("shift+Return", "3 of 3"), ("F3", "1 of 3"), ("shift+F3", "3 of 3"),
                 ("ctrl+g", "1 of 3"), ("ctrl+shift+g", "3 of 3")]
        for key, count in steps:
            with self.subTest(key):
                self.keys(key)
                self.wait_for_bar(count, key)

        self.keys("ctrl+a")
        self.type("pear")
        self.wait_for_bar("No results", "a word the page does not hold")
        self.keys("BackSpace", "BackSpace", "BackSpace")
        self.type("ie")
        self.wait_for_bar("1 of 1", "pie")

        self.keys("Escape")
        harness.wait_until(lambda: self.find_bar() is None, 10, "Escape to close the bar", 0.2)
        # The keyboard is back in the text, where the caret was.
        self.type("s")
        harness.wait_until(lambda: self.value("return field.value;") == "drsaft", 5,
                           "typing to reach the text field where the caret was")

        # F3 with the bar closed opens it again on the last word.
        self.keys("F3")
        bar = self.wait_for_bar("1 of 1", "F3 with the bar closed")
        self.assertEqual(bar["text"], "pie")

    def test_a_page_that_takes_ctrl_f_keeps_it(self):
        self.value("window.takeKeys = ['ctrl+f']; window.keys = []; return true;")
        self.keys("ctrl+f")
        harness.wait_until(lambda: "ctrl+f" in self.value("return window.keys;"), 5,
                           "the page to see ctrl+f")
        time.sleep(1.0)
        self.assertIsNone(self.find_bar())
        # A page that leaves the key alone gets the bar.
        self.value("window.takeKeys = []; return true;")
        self.keys("ctrl+f")
        self.wait_for_bar("", "ctrl+f left to the program")


# ---- zoom across runs ----

class ZoomTest(harness.ProgramTestCase):
    """One run per step: the zoom level chosen in one run is the level of the next."""

    def settings_path(self):
        return os.path.join(self.folders.config, *SETTINGS)

    def start_again(self, name):
        program = harness.Program(self.program.binary, self.display, self.folders,
                                  self.program.extra_env, log_name=f"{__name__}.{name}").start()
        self.addCleanup(program.stop)
        mark = time.monotonic()
        type(self).program = program
        program.window()
        self.page = self.service.wait_for_load("/app", timeout=30, after=mark)
        type(self).page = self.page
        return program

    def close_with(self, key):
        self.program.click(700, 500)
        result = self.display.xdotool("key", "--clearmodifiers", key)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.program.wait_exit(), 0, self.program.log_tail())

    def width(self):
        return self.service.value(self.page.page_id, "return window.innerWidth;")

    def test_zoom_is_kept_across_a_restart_and_ctrl_0_resets_it(self):
        normal = self.width()
        self.program.click(700, 500)
        for _ in range(2):
            self.display.xdotool("key", "--clearmodifiers", "ctrl+plus")
        harness.wait_until(lambda: self.width() < normal / 1.15, 5, "two zoom steps")
        zoomed = self.width()
        with open(self.settings_path()) as handle:
            self.assertEqual(json.load(handle), {"zoom": 1.2})
        # Ctrl+W closes the window the way its close button does: status 0.
        self.close_with("ctrl+w")

        self.start_again("second-run")
        harness.wait_until(lambda: self.width() == zoomed, 10, "the kept zoom at the next start")
        self.program.click(700, 500)
        self.display.xdotool("key", "--clearmodifiers", "ctrl+0")
        harness.wait_until(lambda: self.width() == normal, 5, "ctrl+0 to reset the zoom")
        harness.wait_until(lambda: read_text(self.settings_path()) == "{}", 5,
                           "the reset to be kept")
        self.close_with("ctrl+q")

        # A damaged file is ignored: the page shows at 100 % and the next change replaces it.
        for damaged in ('{"zoom": 1.2', '{"zoom": 40}', '{"zoom": "1.5"}', "\x00\xff"):
            with self.subTest(damaged):
                with open(self.settings_path(), "w", encoding="latin-1") as handle:
                    handle.write(damaged)
                self.start_again("damaged")
                time.sleep(0.5)
                self.assertEqual(self.width(), normal)
                self.close_with("ctrl+q")
        self.start_again("replaced")
        self.program.click(700, 500)
        self.display.xdotool("key", "--clearmodifiers", "ctrl+minus")
        harness.wait_until(lambda: self.width() > normal, 5, "a zoom step out")
        with open(self.settings_path()) as handle:
            self.assertEqual(json.load(handle), {"zoom": 0.9})


# ---- full screen ----

class FullScreenTest(harness.ProgramTestCase):
    window_manager = True

    def fullscreen(self):
        return "_NET_WM_STATE_FULLSCREEN" in self.display.run_x_tool(
            ["xprop", "-id", self.program.window(), "_NET_WM_STATE"])

    def key(self, name):
        self.display.xdotool("key", "--clearmodifiers", name)

    def test_f11_toggles_and_escape_leaves_unless_the_page_takes_it(self):
        self.go("/editor")
        self.service.value(self.page.page_id, FIND_PAGE)
        self.program.click(300, 40)
        self.assertFalse(self.fullscreen())
        self.key("F11")
        harness.wait_until(self.fullscreen, 5, "F11 to go full screen")
        self.screenshot("full-screen")
        self.key("F11")
        harness.wait_until(lambda: not self.fullscreen(), 5, "F11 to leave full screen")

        self.key("F11")
        harness.wait_until(self.fullscreen, 5, "F11 to go full screen again")
        self.service.value(self.page.page_id, "window.takeKeys = ['Escape']; return true;")
        self.key("Escape")
        harness.wait_until(
            lambda: "Escape" in self.service.value(self.page.page_id, "return window.keys;"), 5,
            "the page to see Escape")
        time.sleep(1.0)
        self.assertTrue(self.fullscreen(), "the page took Escape, the window stays full screen")
        self.service.value(self.page.page_id, "window.takeKeys = []; return true;")
        self.key("Escape")
        harness.wait_until(lambda: not self.fullscreen(), 5, "Escape to leave full screen")
        # Escape outside full screen is the page's alone: nothing changes.
        self.key("Escape")
        time.sleep(0.5)
        self.assertFalse(self.fullscreen())
        # With the keyboard in the find bar, F11 still works; Escape there closes the bar only.
        self.key("ctrl+f")
        time.sleep(0.5)
        self.key("F11")
        harness.wait_until(self.fullscreen, 5, "F11 from the find bar")
        self.key("F11")
        harness.wait_until(lambda: not self.fullscreen(), 5, "F11 again from the find bar")
        self.key("Escape")


# ---- notifications ----

class NotificationsTest(harness.ProgramTestCase):
    window_manager = True

    @classmethod
    def setUpClass(cls):
        cls.bus = notification_service.SessionBus(harness.tied_to_this_process).start()
        cls.addClassCleanup(cls.bus.stop)
        cls.program_env = {"DBUS_SESSION_BUS_ADDRESS": cls.bus.address}
        super().setUpClass()

    def active_window(self):
        text = self.display.run_x_tool(["xprop", "-root", "_NET_ACTIVE_WINDOW"]).strip()
        text = text.rsplit(" ", 1)[-1]
        try:
            return int(text, 16)
        except ValueError:
            return None

    def visible(self):
        found = self.display.xdotool("search", "--onlyvisible", "--pid",
                                     self.program.process.pid, "--name", "^Corvelle").stdout
        return str(self.program.window()) in found.split()

    def test_the_service_page_notifies_and_a_click_brings_the_window_back(self):
        load = self.go("/app")
        self.assertEqual(self.service.value(load.page_id, "return Notification.permission;"),
                         "granted")
        # A request (the engine takes one only from a user's action) is granted at once.
        self.service.value(load.page_id, ASK_ON_CLICK)
        self.program.click(100, 50)
        harness.wait_until(
            lambda: self.service.value(load.page_id, "return window.answer;") == "granted", 5,
            "the request to be granted")
        self.assertEqual(self.service.value(load.page_id, "return Notification.permission;"),
                         "granted")
        before = len(self.bus.notices())
        self.service.value(load.page_id, """
            window.clicks = 0;
            window.notice = new Notification("Comment from Ada", {body: "Nice <b>paragraph</b>"});
            window.notice.onclick = () => { window.clicks += 1; };
            return true;""")
        notices = harness.wait_until(
            lambda: self.bus.notices()[before:] or None, 10, "the notice on the desktop")
        self.assertEqual(len(notices), 1)
        notice = notices[0]
        self.assertEqual(notice["app_name"], "Corvelle")
        self.assertEqual(notice["app_icon"], "com.corvelle.app")
        self.assertEqual(notice["summary"], "Comment from Ada")
        self.assertEqual(notice["body"], "Nice &lt;b&gt;paragraph&lt;/b&gt;")
        self.assertIn("default", notice["actions"])

        window = self.program.window()
        self.display.xdotool("windowminimize", window)
        harness.wait_until(lambda: not self.visible(), 5, "the window to be minimised")
        self.bus.invoke_action(notice["id"], "default", token="e2e-token")
        harness.wait_until(self.visible, 10, "the click to bring the window back")
        harness.wait_until(lambda: self.active_window() == window, 10,
                           "the window to take the focus")
        harness.wait_until(lambda: self.service.value(load.page_id, "return window.clicks;") == 1,
                           5, "the page's click event")

        # The page closes its notice: it leaves the desktop.
        self.service.value(load.page_id, "window.notice.close(); return true;")
        harness.wait_until(lambda: notice["id"] in self.bus.closed(), 10,
                           "the notice to be closed on the desktop")

    def test_a_foreign_frame_is_denied_without_a_question(self):
        # The frame asks on the user's click, as a request must be made.
        asker = self.foreign.put("/ask", """<!DOCTYPE html><body style="margin: 0">
            <button id="ask" style="width: 400px; height: 200px">ask</button><script>
            const report = (what) => fetch("/answer?" + what);
            fetch("/ready");
            document.getElementById("ask").onclick = () => {
              Notification.requestPermission().then(
                (answer) => report("request=" + answer + "&permission=" + Notification.permission),
                (error) => report("error=" + error.name));
              try { new Notification("from the frame"); } catch (error) {}
            };
            </script>""")
        load = self.go("/app")
        before = len(self.bus.notices())
        mark = time.monotonic()
        self.service.value(load.page_id, f"""
            document.body.innerHTML = "";
            const frame = document.createElement("iframe");
            frame.style = "position: absolute; left: 0; top: 0; width: 500px; height: 300px;"
                + " border: 0";
            frame.src = {json.dumps(asker)};
            document.body.appendChild(frame);
            return true;""")
        self.foreign.wait_for_request("/ready", timeout=15, after=mark)
        time.sleep(0.3)
        self.program.click(100, 100)
        answer = self.foreign.wait_for_request("/answer", timeout=15, after=mark)
        answered = urllib.parse.parse_qs(urllib.parse.urlsplit(answer.target).query)
        self.assertEqual(answered["request"], ["denied"])
        self.assertNotEqual(answered["permission"], ["granted"])
        time.sleep(0.5)
        self.assertEqual(self.bus.notices()[before:], [])
        # No dialog of any kind came up over the window.
        windows = self.display.xdotool("search", "--onlyvisible", "--pid",
                                       self.program.process.pid, "--name", ".").stdout.split()
        self.assertEqual(windows, [str(self.program.window())])
        # The service's own grant is untouched.
        self.assertEqual(self.service.value(load.page_id, "return Notification.permission;"),
                         "granted")


# ---- keyboard close ----

class KeyboardCloseTest(harness.ProgramTestCase):

    def test_ctrl_q_on_a_clean_page_closes_with_status_0(self):
        load = self.go("/editor")
        self.service.value(load.page_id, FIND_PAGE)
        self.program.click(300, 40)
        # A page that takes the keys for itself keeps them: the window stays.
        self.service.value(load.page_id, "window.takeKeys = ['ctrl+q', 'ctrl+w']; return true;")
        self.display.xdotool("key", "--clearmodifiers", "ctrl+q", "ctrl+w")
        harness.wait_until(
            lambda: {"ctrl+q", "ctrl+w"} <= set(
                self.service.value(load.page_id, "return window.keys;")), 5,
            "the page to see both keys")
        time.sleep(1.0)
        self.assertTrue(self.program.running())
        self.service.value(load.page_id, "window.takeKeys = []; return true;")
        self.display.xdotool("key", "--clearmodifiers", "ctrl+q")
        self.assertEqual(self.program.wait_exit(), 0, self.program.log_tail())


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--read-find-bar":
        read_find_bar(int(sys.argv[2]))
    else:
        unittest.main()
