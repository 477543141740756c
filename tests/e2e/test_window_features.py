"""What a writing program's window gives besides the page: spelling suggestions in editable
fields, a failure page that says why the service cannot be reached and tries again, and the
keyboard and wheel shortcuts for reload, zoom, print and history."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

import fake_service
import harness

HEADING = "Corvelle can't reach the service"
REFUSED = "The service did not accept the connection. It may be down for a moment."
UNTRUSTED = ("A secure connection to the service could not be made, so Corvelle did not open it. "
             "A network that intercepts connections can cause this.")


class WindowFeaturesCase(harness.ProgramTestCase):

    def xdotool(self, *args):
        result = self.display.xdotool(*args)
        if result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(map(str, args))} failed: {result.stderr}")
        return result.stdout

    def focus_page(self):
        """Puts the pointer and the keyboard focus into the page, below the text field."""
        self.program.click(700, 600)

    def keys(self, *names):
        self.xdotool("key", "--clearmodifiers", *names)


class SpellingTest(WindowFeaturesCase):

    def test_a_misspelt_word_gets_the_suggestion_from_the_context_menu(self):
        load = self.go("/editor")
        self.program.click(40, 20)
        time.sleep(0.3)
        window = self.program.window()
        self.xdotool("mousemove", "--window", window, 40, 20)
        self.xdotool("click", "3")
        time.sleep(1.0)
        self.screenshot("spelling-menu")
        self.keys("Down", "Return")
        value = harness.wait_until(
            lambda: (lambda v: v if v != "recieve" else None)(
                self.service.value(load.page_id, "return document.getElementById('field').value;")),
            10, "the field to change")
        self.assertEqual(value, "receive")


class FirstTypedWordsTest(WindowFeaturesCase):
    """The engine loads the dictionaries at the writer's first key or button in the page; the
    words typed with that first key are checked like every later one."""

    def test_words_typed_before_any_click_are_marked(self):
        load = self.go("/editor")
        # Focused by the page itself: the keys below are the first input the window gets.
        self.service.value(load.page_id, "const field = document.getElementById('field');"
                           " field.value = ''; field.focus(); return 1;")
        self.xdotool("type", "--delay", "60", "tommorow recieve ")
        harness.wait_until(
            lambda: self.service.value(
                load.page_id, "return document.getElementById('field').value;") ==
            "tommorow recieve ", 10, "the typed words to arrive")
        time.sleep(0.5)
        image = self.screenshot("spelling-typed", self.program.window())
        # The misspelling underline is red; nothing else in the field is.
        red = sum(1 for y in range(min(80, image.height)) for x in range(min(600, image.width))
                  if (lambda p: p[0] > 150 and p[1] < 110 and p[2] < 110)(
                      image.pixels[(y * image.width + x) * 3:(y * image.width + x) * 3 + 3]))
        self.assertGreater(red, 40, "no misspelling underline under the typed words")


class FailurePageTest(WindowFeaturesCase):
    """An allowed address that cannot be reached: the service's host on a port where nothing
    listens yet (the gate allows any port). A second fake service started on that port brings
    it back."""

    def setUp(self):
        self.go("/app")

    def start_service_on(self, port):
        ca_dir = os.environ["CORVELLE_TEST_CA_DIR"]
        service = fake_service.FakeService(
            os.path.join(ca_dir, "server.pem"), os.path.join(ca_dir, "server.key"),
            harness.SERVICE_HOST, port).start()
        self.addCleanup(service.stop)
        return service

    def show_failure_page(self, port=None, reason=REFUSED):
        """Sends the window to an unreachable address of the service (by default a port where
        nothing listens); returns the port and an inspector on the failure page that takes its
        place, once the page shows `reason`."""
        port = port or harness.free_port()
        address = f"https://{harness.SERVICE_HOST}:{port}/app"
        self.service.send(self.page.page_id, f"location.href = {json.dumps(address)};")
        # The page the inspector attaches to may be replaced while it attaches (the move away
        # from the service page, the failure page taking its place): attach again until the
        # failure page answers.
        attached = {}

        def failure_page():
            try:
                if "inspector" not in attached:
                    attached["inspector"] = harness.Inspector(self.inspector_port).attach("")
                    self.addCleanup(attached["inspector"].close)
                state = json.loads(attached["inspector"].evaluate(
                    "JSON.stringify({href: location.href,"
                    " heading: (document.querySelector('h1') || {}).textContent,"
                    " reason: (document.getElementById('reason') || {}).textContent,"
                    " button: (document.getElementById('retry') || {}).textContent})"))
            except AssertionError:
                attached.pop("inspector", None)
                return None  # between two pages
            return state if state["heading"] == HEADING else None
        state = harness.wait_until(failure_page, 20, "the failure page")
        self.screenshot(f"failure-page-{self._testMethodName}")
        self.assertEqual(state, {"href": address, "heading": HEADING, "reason": reason,
                                 "button": "Try again"})
        return port, attached["inspector"]

    def test_try_again_loads_the_address_once_it_answers(self):
        port, inspector = self.show_failure_page()
        box = json.loads(inspector.evaluate(
            "JSON.stringify(document.getElementById('retry').getBoundingClientRect())"))
        revived = self.start_service_on(port)
        mark = time.monotonic()
        self.program.click(int(box["x"] + box["width"] / 2), int(box["y"] + box["height"] / 2))
        load = revived.wait_for_load("/app", timeout=4, after=mark)
        self.assertEqual(load.href, f"https://{harness.SERVICE_HOST}:{port}/app")

    def test_the_page_tries_again_by_itself(self):
        port, _ = self.show_failure_page()
        revived = self.start_service_on(port)
        # The first wait is 5 seconds.
        load = revived.wait_for_load("/app", timeout=10)
        self.assertEqual(load.href, f"https://{harness.SERVICE_HOST}:{port}/app")

    def test_a_certificate_the_program_does_not_trust_is_never_let_through(self):
        folder = tempfile.mkdtemp(prefix="corvelle-e2e-untrusted-")
        self.addCleanup(shutil.rmtree, folder, True)
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=DNS:localhost,DNS:www.localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        port = harness.free_port()
        untrusted = fake_service.FakeService(cert, key, harness.SERVICE_HOST, port).start()
        self.addCleanup(untrusted.stop)
        _, inspector = self.show_failure_page(port, UNTRUSTED)
        # Nothing on the page offers to go on anyway, and nothing was asked of that server.
        controls = inspector.evaluate(
            "[...document.querySelectorAll('button, a, input')]"
            ".filter((e) => e.getClientRects().length > 0).map((e) => e.textContent)")
        self.assertEqual(controls, ["Try again"])
        self.assertEqual(untrusted.requests(), [])


# Keys that zoom, with the sign of the change in the page's width in CSS pixels: zooming in
# makes the page narrower. Ctrl+0 brings it back every time.
ZOOM_KEYS = [
    ("ctrl+plus", -1),
    ("ctrl+equal", -1),
    ("ctrl+KP_Add", -1),
    ("ctrl+minus", +1),
    ("ctrl+KP_Subtract", +1),
]
# Ctrl + wheel: button 4 turns the wheel up (zoom in), 5 down.
ZOOM_WHEEL = [("4", -1), ("5", +1)]


class ShortcutsTest(WindowFeaturesCase):

    def setUp(self):
        self.load = self.go("/editor")
        self.focus_page()

    def width(self):
        return self.service.value(self.load.page_id, "return window.innerWidth;")

    def assert_zooms(self, name, act, sign):
        before = self.width()
        act()
        changed = harness.wait_until(lambda: (lambda w: w if w != before else None)(self.width()),
                                     5, f"{name} to change the page's width")
        self.assertEqual((changed > before) - (changed < before), sign, name)
        self.keys("ctrl+0")
        harness.wait_until(lambda: self.width() == before, 5, "ctrl+0 to restore the zoom")

    def test_keys_and_the_wheel_zoom_and_ctrl_0_resets(self):
        for keys, sign in ZOOM_KEYS:
            with self.subTest(keys):
                self.assert_zooms(keys, lambda: self.keys(keys), sign)
        for button, sign in ZOOM_WHEEL:
            with self.subTest(f"ctrl + wheel button {button}"):
                self.assert_zooms(f"wheel {button}", lambda: self.xdotool(
                    "keydown", "ctrl", "click", button, "keyup", "ctrl"), sign)

    def test_f5_and_ctrl_r_reload(self):
        for keys in ("F5", "ctrl+r"):
            with self.subTest(keys):
                mark = time.monotonic()
                self.keys(keys)
                self.load = self.arrived("/editor", mark, timeout=10)
                self.focus_page()

    def shown(self, load):
        """Whether the window shows `load`'s page again, reloaded or restored from the engine's
        back-forward cache (then the same page instance answers again)."""
        path = urllib.parse.urlsplit(load.href).path
        if any(later.path == path for later in self.loads_since(load.time + 0.001)
               if later is not load):
            return True
        return self.page_answers(load, timeout=1)

    def test_alt_left_and_right_go_back_and_forward(self):
        editor = self.load
        other = self.go("/other")
        self.focus_page()
        self.keys("alt+Left")
        harness.wait_until(lambda: self.shown(editor), 10, "alt+Left to go back")
        self.focus_page()
        self.keys("alt+Right")
        harness.wait_until(lambda: self.shown(other), 10, "alt+Right to go forward")

    def print_dialogs(self):
        return self.display.xdotool("search", "--onlyvisible", "--name", "^Print$").stdout.split()

    def test_ctrl_p_opens_the_print_dialog_unless_the_page_takes_it(self):
        self.keys("ctrl+p")
        dialog = harness.wait_until(self.print_dialogs, 10, "the print dialog")
        self.screenshot("print-dialog")
        self.keys("Escape")
        harness.wait_until(lambda: not self.print_dialogs(), 10, "the print dialog to close")
        self.assertTrue(dialog)

        self.service.value(self.load.page_id, "window.takeCtrlP = true; window.keys = [];")
        self.keys("ctrl+p")
        harness.wait_until(
            lambda: "p" in self.service.value(self.load.page_id, "return window.keys;"), 5,
            "the page to see ctrl+p")
        time.sleep(1.5)
        self.assertEqual(self.print_dialogs(), [])


if __name__ == "__main__":
    unittest.main()
