"""Without a network connection the window waits on the built-in start page with its offline
notice, and moves on to the application page by itself once the system reports a connection.

Each class runs in a network namespace of its own that has only the loopback interface and no
default route: the X server, the fake service and the program still reach each other there, but
the system reports no connection. The start page carries no test code; the tests look at it
through screenshots and through the web engine's remote inspector.
"""

import json
import time
import unittest

import harness
from test_bridge import NEVER_GRANTED, START_PAGE_GRANTS, UNKNOWN, refusal

LIGHT = {"background": "#f1f1f1", "accent": "#1a6fd4", "mark": "#1c1c1c"}
DARK = {"background": "#141414", "accent": "#5aa2ff", "mark": "#1c1c1c"}

HEADING = "Corvelle needs a connection to open"
PARAGRAPH = ("Your books are safe in your account. "
             "Corvelle opens as soon as you're back online.")


class OfflineCase(harness.ProgramTestCase):
    offline = True
    wait_for_app = False
    colours = LIGHT

    def notice_picture(self, name):
        return self.screenshot(name, window=self.program.window())

    def wait_for_notice(self):
        """Waits until the notice is on screen: its button's accent colour is painted."""
        def painted():
            image = self.notice_picture(f"{type(self).__name__}.notice")
            return image if image.count(self.colours["accent"]) > 500 else None
        return harness.wait_until(painted, 20, "the offline notice to be painted", 0.3)

    def assert_notice_layout(self, image):
        """The notice as a person sees it: the page background, the dark mark above the
        accent-coloured button, both centred in the window."""
        width, height = image.width, image.height
        self.assertEqual((width, height), (1280, 840))
        background = image.count(self.colours["background"])
        self.assertGreater(background, width * height * 0.8, "the page background is wrong")

        button = image.bounds(self.colours["accent"])
        self.assertIsNotNone(button, "the Try again button is not painted")
        button_width, button_height = button[2] - button[0], button[3] - button[1]
        self.assertTrue(60 <= button_width <= 200 and 25 <= button_height <= 60,
                        f"the button has an unexpected size: {button}")

        # The mark, a 44 x 44 rounded square, sits centred above the heading and the button.
        mark = image.solid_bounds(self.colours["mark"], min_run=24)
        self.assertIsNotNone(mark, "the mark is not painted")
        mark_width, mark_height = mark[2] - mark[0], mark[3] - mark[1]
        self.assertTrue(42 <= mark_width <= 45 and 36 <= mark_height <= 45,
                        f"the mark has an unexpected size: {mark}")
        self.assertLess(mark[3], button[1])
        self.assertAlmostEqual((mark[0] + mark[2]) / 2, width / 2, delta=2)
        self.assertAlmostEqual((button[0] + button[2]) / 2, width / 2, delta=2)
        # The notice as a whole is centred vertically.
        self.assertAlmostEqual((mark[1] + button[3]) / 2, height / 2, delta=12)
        return button


class OfflineStartPageTest(OfflineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.inspector = harness.Inspector(cls.inspector_port).attach(harness.START_PAGE_URL)
        cls.addClassCleanup(cls.inspector.close)

    def invoke(self, operation, arguments=None):
        return self.inspector.run(
            f"return await window.__CORVELLE_INTERNALS__.invoke({json.dumps(operation)}, "
            f"{json.dumps(arguments or {})});")

    def test_the_notice_shows_and_the_window_stays_on_the_start_page(self):
        image = self.wait_for_notice()
        self.assert_notice_layout(image)
        state = self.inspector.evaluate(
            "JSON.stringify({href: location.href, hidden: document.getElementById('offline').hidden,"
            " heading: document.querySelector('h1').textContent,"
            " paragraph: document.querySelector('p').textContent,"
            " button: document.getElementById('retry').textContent, online: navigator.onLine})")
        self.assertEqual(json.loads(state), {
            "href": harness.START_PAGE_URL, "hidden": False, "heading": HEADING,
            "paragraph": PARAGRAPH, "button": "Try again", "online": False})
        self.assertEqual(self.service.requests(path="/app"), [])

    def test_the_start_page_finds_the_marker(self):
        marker = json.loads(self.inspector.evaluate(
            "JSON.stringify({marker: window.__CORVELLE_DESKTOP__,"
            " frozen: Object.isFrozen(window.__CORVELLE_DESKTOP__)})"))
        self.assertEqual(marker, {"marker": {"platform": "linux", "version": harness.VERSION,
                                             "appUrl": harness.APP_URL}, "frozen": True})

    def test_the_start_page_is_granted_the_read_only_queries(self):
        expected = {
            "app|name": "Corvelle",
            "app|version": harness.VERSION,
            "window|inner_size": {"width": 1280, "height": 840},
            "window|outer_position": {"x": 0, "y": 0},
            "window|is_maximized": False,
            "window|is_minimized": False,
            "window|is_fullscreen": False,
            "window|is_visible": True,
            "window|title": harness.WINDOW_TITLE,
        }
        self.assertEqual(sorted([*expected, "window|monitors"]), sorted(START_PAGE_GRANTS))
        for operation, value in expected.items():
            with self.subTest(operation):
                self.assertEqual(self.invoke(operation), {"value": value})
        with self.subTest("window|monitors"):
            monitors = self.invoke("window|monitors")["value"]
            self.assertEqual(len(monitors), 1)
            self.assertEqual(monitors[0]["size"], {"width": self.display.width,
                                                   "height": self.display.height})
            self.assertEqual(monitors[0]["position"], {"x": 0, "y": 0})
            self.assertEqual(monitors[0]["scaleFactor"], 1)

    def test_the_start_page_is_refused_everything_else(self):
        before = len(self.folders.launches())
        arguments = {
            "window|set_title": {"title": "changed by the start page"},
            "window|set_size": {"width": 800, "height": 600},
            "browser-launcher|open_url": {"url": "https://elsewhere.invalid/opened-by-bridge"},
        }
        for operation in NEVER_GRANTED + UNKNOWN:
            with self.subTest(operation):
                outcome = self.invoke(operation, arguments.get(operation))
                self.assertEqual(outcome, {"error": {"name": "Error",
                                                     "message": refusal(operation)}})
        # Nothing of it happened.
        time.sleep(0.5)
        self.assertTrue(self.program.running())
        self.assertEqual(self.program.window_name(), harness.WINDOW_TITLE)
        self.assertEqual(self.program.window_geometry()[2:], (1280, 840))
        self.assertEqual(self.folders.launches()[before:], [])


class OfflineReconnectTest(OfflineCase):

    def test_the_window_moves_on_when_the_system_reports_a_connection(self):
        self.wait_for_notice()
        time.sleep(0.5)
        self.assertEqual(self.service.requests(path="/app"), [])
        mark = time.monotonic()
        harness.go_online()
        load = self.service.wait_for_load("/app", timeout=20, after=mark)
        self.assertEqual(load.href, harness.APP_URL)
        # The start page replaced itself: going back does not return to it.
        type(self).page = load
        self.assertEqual(self.service.value(load.page_id, "return history.length;"), 1)
        self.service.send(load.page_id, "history.back();")
        self.assert_still_on(load, settle=1.5)


class OfflineTryAgainTest(OfflineCase):

    def test_try_again_opens_the_application_page(self):
        button = self.assert_notice_layout(self.wait_for_notice())
        mark = time.monotonic()
        self.program.click((button[0] + button[2]) // 2, (button[1] + button[3]) // 2)
        load = self.service.wait_for_load("/app", timeout=20, after=mark)
        self.assertEqual(load.href, harness.APP_URL)


class OfflineDarkSchemeTest(OfflineCase):
    """With the system set to a dark colour scheme the notice takes the dark colours; the mark
    keeps its own dark background."""

    program_env = {"GTK_THEME": "Adwaita:dark"}
    colours = DARK

    def test_the_notice_uses_the_dark_colours(self):
        image = self.wait_for_notice()
        self.assert_notice_layout(image)
        # Nothing of the light colours, but for a stray pixel of anti-aliasing.
        self.assertLess(image.count(LIGHT["accent"]), 20)
        self.assertLess(image.count(LIGHT["background"]), 20)


if __name__ == "__main__":
    unittest.main()
