"""Every page that the window's main frame loads finds the frozen desktop marker with the
program's platform, version and application address."""

import time
import unittest

import harness

EXPECTED_KEYS = ["appUrl", "platform", "version"]


class DesktopMarkerTest(harness.ProgramTestCase):

    def assert_marker(self, facts):
        self.assertTrue(facts["exists"], "window.__CORVELLE_DESKTOP__ is missing")
        self.assertEqual(facts["keys"], EXPECTED_KEYS)
        self.assertEqual(facts["platform"], "linux")
        self.assertEqual(facts["version"], harness.VERSION)
        self.assertEqual(facts["appUrl"], harness.APP_URL)

    def assert_frozen(self, facts):
        self.assertTrue(facts["frozen"], "the marker is not frozen")
        # Sloppy-mode code: changing, adding and deleting fail silently and change nothing.
        self.assertIsNone(facts["sloppyThrew"])
        self.assertEqual(facts["versionAfterAssign"], harness.VERSION)
        self.assertFalse(facts["hasExtra"])
        self.assertEqual(facts["platformAfterDelete"], "linux")
        # Strict-mode code: the assignment throws a TypeError and changes nothing.
        self.assertEqual(facts["strictError"], "TypeError")
        self.assertEqual(facts["appUrlAfterStrictAssign"], harness.APP_URL)

    def test_every_page_of_the_window_finds_the_frozen_marker(self):
        cases = [
            ("the application page the start page opened", None, "/app"),
            ("the same page after a reload", "location.reload();", "/app"),
            ("another page of the service", "location.href = '/other';", "/other"),
            ("a page reached through a redirect", "location.href = '/redirect-other';", "/other"),
            ("back on the application page", "location.href = '/app?again=1';", "/app"),
        ]
        if not harness.SERVICE_HOST_IS_IP:
            cases.append(("the www. form of the service host",
                          f"location.href = '{harness.WWW_ORIGIN}/other?www=1';", "/other"))
        for name, script, path in cases:
            with self.subTest(name):
                if script is None:
                    load = self.page
                    self.assertEqual(load.href, harness.APP_URL)
                else:
                    previous = self.page
                    mark = time.monotonic()
                    self.service.send(previous.page_id, script)
                    load = self.arrived(path, mark)
                    self.assertNotEqual(load.page_id, previous.page_id, "the page did not load")
                self.assert_marker(load.facts)
                self.assert_frozen(load.facts)

    def test_page_scripts_cannot_replace_the_marker_values_for_the_next_page(self):
        # Whatever a page does to its own copy, the next document gets the program's values.
        self.service.value(self.page.page_id,
                           "window.__CORVELLE_DESKTOP__ = {platform: 'x', version: 'y', appUrl: 'z'};"
                           "return window.__CORVELLE_DESKTOP__.platform;")
        load = self.go("/other?after=replace")
        self.assert_marker(load.facts)
        self.assert_frozen(load.facts)


if __name__ == "__main__":
    unittest.main()
