"""What a writing program's window gives besides the page: spelling suggestions in editable
fields, a failure page that says why the service cannot be reached and tries again, and the
keyboard and wheel shortcuts for reload, zoom, print and history."""

import json
import os
import time
import unittest

import fake_service
import harness

HEADING = "Corvelle can't reach the service"
REFUSED = "The service did not accept the connection. It may be down for a moment."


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


class FailurePageTest(WindowFeaturesCase):
    """An admitted address that cannot be reached: the service's host on a port where nothing
    listens yet (the gate admits any port). A second fake service started on that port brings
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

    def show_failure_page(self):
        """Sends the window to an unreachable address of the service; returns that address and
        an inspector on the failure page that takes its place."""
        port = harness.free_port()
        address = f"https://{harness.SERVICE_HOST}:{port}/app"
        self.service.send(self.page.page_id, f"location.href = {json.dumps(address)};")
        inspector = harness.Inspector(self.inspector_port).attach("")
        self.addCleanup(inspector.close)

        def failure_page():
            try:
                state = json.loads(inspector.evaluate(
                    "JSON.stringify({href: location.href,"
                    " heading: (document.querySelector('h1') || {}).textContent,"
                    " reason: (document.getElementById('reason') || {}).textContent,"
                    " button: (document.getElementById('retry') || {}).textContent})"))
            except AssertionError:
                return None  # between two pages
            return state if state["heading"] == HEADING else None
        state = harness.wait_until(failure_page, 20, "the failure page")
        self.screenshot(f"failure-page-{self._testMethodName}")
        self.assertEqual(state, {"href": address, "heading": HEADING, "reason": REFUSED,
                                 "button": "Try again"})
        return port, inspector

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


if __name__ == "__main__":
    unittest.main()
