"""Pages of the service may not drive any native operation through the page bridge: every
request, read-only queries included, is refused with the refusal text and has no effect."""

import json
import unittest

import harness

# The read-only core queries that only the built-in start page is granted.
START_PAGE_GRANTS = [
    "app|name", "app|version", "window|inner_size", "window|outer_position",
    "window|is_maximized", "window|is_minimized", "window|is_fullscreen", "window|is_visible",
    "window|title", "window|monitors",
]

# Operations that the registered components and the shell offer but grant to no page.
NEVER_GRANTED = [
    "window|set_title", "window|close", "window|set_size", "window|set_position",
    "window|set_focus", "window|show", "window|hide", "webview|navigate",
    "opener|open_url", "opener|open_path", "opener|reveal_item_in_dir",
    "dialog|message", "dialog|open", "dialog|save",
    "deep-link|get_current", "deep-link|register", "deep-link|unregister",
    "deep-link|is_registered",
    "updater|check", "updater|download", "updater|install", "updater|download_and_install",
    "window-state|save_window_state", "window-state|restore_state", "window-state|filename",
]

# Names that no component offers at all.
UNKNOWN = ["nothing|at_all", "window|no_such_query", "no-bar-in-this-name", ""]

# Arguments that would have an effect if the operation ran.
ARGUMENTS = {
    "window|set_title": {"title": "changed by a page"},
    "window|set_size": {"width": 800, "height": 600},
    "window|set_position": {"x": 300, "y": 200},
    "opener|open_url": {"url": "https://elsewhere.invalid/opened-by-bridge"},
    "webview|navigate": {"url": "https://elsewhere.invalid/navigated-by-bridge"},
    "dialog|message": {"message": "shown by a page"},
}


def invoke_script(operation):
    arguments = json.dumps(ARGUMENTS.get(operation, {}))
    return (f"return await window.__CORVELLE_INTERNALS__.invoke({json.dumps(operation)}, "
            f"{arguments});")


def refusal(operation):
    return f"Command {operation} not allowed by ACL"


class ServicePageBridgeTest(harness.ProgramTestCase):

    def assert_refused_everything(self, page):
        for operation in START_PAGE_GRANTS + NEVER_GRANTED + UNKNOWN:
            with self.subTest(page=page.path, operation=operation):
                outcome = self.service.run(page.page_id, invoke_script(operation))
                self.assertNotIn("value", outcome, f"{operation} was carried out for a page")
                self.assertEqual(outcome["error"]["message"], refusal(operation))

    def test_the_application_page_is_refused_every_operation(self):
        self.assert_refused_everything(self.go("/app"))

    def test_another_page_of_the_service_is_refused_every_operation(self):
        self.assert_refused_everything(self.go("/other?bridge=1"))

    def test_refused_requests_have_no_effect(self):
        page = self.go("/app")
        before = len(self.folders.launches())
        for operation in ARGUMENTS:
            self.service.run(page.page_id, invoke_script(operation))
        self.service.run(page.page_id, invoke_script("window|close"))
        self.assert_still_on(page)
        self.assertTrue(self.program.running())
        self.assertEqual(self.program.window_name(), harness.WINDOW_TITLE)
        self.assertEqual(self.program.window_geometry()[2:], (1280, 840))
        self.assertEqual(self.folders.launches()[before:], [])


if __name__ == "__main__":
    unittest.main()
