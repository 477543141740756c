"""The navigation gate on WebView2: the main frame stays on the service's origin and the built-in
page; a foreign main-frame navigation is cancelled before anything is sent and handed to the
system's browser (Wine's ShellExecuteExW -> winebrowser -> the fake xdg-open); a new-window
request is always handled, so the engine never opens a popup of its own; permission requests
from other hosts are denied without a prompt; and if a foreign page ever commits in the main
frame anyway, the window goes back to the last allowed page."""

import os
import time
import unittest

import harness_win
from harness_win import APP_URL, SERVICE_HOST, START_URL, wait_until

# Main-frame navigations the page starts: (name, address, user gesture).
REFUSED = [
    ("a link to another host", "https://elsewhere.invalid/x", 1),
    ("a script navigation to another host", "https://elsewhere.invalid/script", 0),
    ("the service over http", f"http://{SERVICE_HOST}/app", 1),
    ("the service host inside another name", f"https://{SERVICE_HOST}.elsewhere.invalid/", 1),
]


class NavigationGateTest(harness_win.WineTestCase):

    def setUp(self):
        super().setUp()
        self.program = self.start()
        self.engine = self.program.engine
        self.start_page_loaded(self.program)

    def tearDown(self):
        if self.program.running():
            self.close(self.program)

    def wait_for_launches(self, before, count=1):
        wait_until(lambda: len(self.prefix.launches()) >= before + count, 30,
                   "the system's browser to be started")
        # Nothing else follows.
        time.sleep(0.5)
        return self.prefix.launches()[before:]

    def navigation(self, events):
        starting = [event for event in events if event["event"] == "navigation_starting"]
        self.assertEqual(len(starting), 1, events)
        return starting[0]

    def test_foreign_main_frame_navigations_are_cancelled_and_handed_to_the_browser(self):
        for name, address, gesture in REFUSED:
            with self.subTest(name):
                before = len(self.prefix.launches())
                events = self.engine.send("navigate", address, gesture)
                self.assertTrue(self.navigation(events)["cancel"], f"{address} was allowed")
                self.assertFalse([event for event in events
                                  if event["event"].startswith("web_resource")],
                                 "a refused address was requested")
                self.assertEqual(self.wait_for_launches(before), [address])
                self.assertEqual(self.engine.events("navigation_completed")[-1]["source"],
                                 START_URL)

    def test_the_service_origin_is_allowed_in_the_window(self):
        before = len(self.prefix.launches())
        for address in (APP_URL, APP_URL + "?again=1"):
            with self.subTest(address):
                events = self.engine.send("navigate", address, 1)
                self.assertFalse(self.navigation(events)["cancel"])
                completed = self.engine.wait_for("navigation_completed",
                                                 lambda event: event["uri"] == address)
                self.assertEqual(completed["source"], address)
        time.sleep(1.0)
        self.assertEqual(self.prefix.launches()[before:], [])

    def test_frames_may_show_other_sites(self):
        before = len(self.prefix.launches())
        events = self.engine.send("frame", "https://elsewhere.invalid/embedded", 0)
        frame = [event for event in events if event["event"] == "frame_navigation_starting"]
        self.assertEqual([event["cancel"] for event in frame], [False])
        time.sleep(1.0)
        self.assertEqual(self.prefix.launches()[before:], [])

    def test_new_window_requests_are_always_handled(self):
        # (name, address, gesture, whether the address reaches the system's browser)
        cases = [
            ("a foreign link with a gesture", "https://elsewhere.invalid/popup", 1, True),
            ("a foreign popup without a gesture", "https://elsewhere.invalid/unasked", 0, False),
            # The window shows one page: the service's own pages go to the system too.
            ("a page of the service", APP_URL + "?popup=1", 1, True),
            ("a page of the service without a gesture", APP_URL + "?unasked=1", 0, False),
        ]
        for name, address, gesture, launched in cases:
            with self.subTest(name):
                before = len(self.prefix.launches())
                self.engine.send("newwindow", address, gesture)
                request = self.engine.wait_for("new_window_requested",
                                               lambda event: event["uri"] == address)
                self.assertTrue(request["handled"])
                self.assertFalse(request["engine_popup"])
                if launched:
                    self.assertEqual(self.wait_for_launches(before), [address])
                else:
                    time.sleep(1.0)
                    self.assertEqual(self.prefix.launches()[before:], [])
                self.assertTrue(self.program.running())

    def test_a_service_page_asked_for_in_a_new_window_leaves_the_view_as_it_was(self):
        address = APP_URL + "?help=1"
        mark = self.engine.last_seq()
        before = len(self.prefix.launches())
        self.engine.send("newwindow", address, 1)
        request = self.engine.wait_for("new_window_requested",
                                       lambda event: event["uri"] == address)
        self.assertTrue(request["handled"])
        self.assertFalse(request["engine_popup"])
        self.assertEqual(self.wait_for_launches(before), [address])
        # The program neither navigated the view to it nor let the engine do so.
        self.assertEqual([event for event in self.engine.events("navigate")
                          if event["seq"] > mark], [])
        self.assertEqual([event for event in self.engine.events("navigation_starting")
                          if event["seq"] > mark], [])
        self.assertEqual(self.engine.events("navigation_completed")[-1]["source"], START_URL)

    def route_own_scheme_to_the_recorder(self):
        """Wine's HKCR does not see the per-user registration the program writes, so the
        machine's own entry hands corvelle: links to the recording xdg-open, as it does the web
        addresses."""
        recorder = harness_win.windows_path(os.path.join(self.prefix.bin, "xdg-open"))
        key = "HKLM\\Software\\Classes\\corvelle"
        for command in (["reg", "add", key, "/v", "URL Protocol", "/d", "", "/f"],
                        ["reg", "add", key + "\\shell\\open\\command", "/ve", "/d",
                         f'"{recorder}" "%1"', "/f"]):
            self.assertEqual(self.prefix.run(*command).returncode, 0)

    def test_the_own_link_scheme_reaches_the_system_only_from_the_top_document(self):
        # A frame may show any site: its sign-in links never reach the system, clicked or not.
        # The top document keeps the gesture rule. (name, command, address, gesture, source of
        # a new-window request, whether the address reaches the system)
        link = "corvelle://auth?verifier=planted"
        self.route_own_scheme_to_the_recorder()
        cases = [
            ("a frame's link, clicked", "frame", link, 1, None, False),
            ("a frame's link, without a gesture", "frame", link, 0, None, False),
            ("a frame's foreign link, clicked", "frame", "https://elsewhere.invalid/followed",
             1, None, True),
            ("the top document's link, clicked", "navigate", link, 1, None, True),
            ("the top document's link, without a gesture", "navigate", link, 0, None, False),
            ("a new window from a frame, clicked", "newwindow", link, 1, "frame", False),
            ("a new window from the top document, clicked", "newwindow", link, 1, "top", True),
            ("a new window from an engine that does not say which frame", "newwindow", link, 1,
             "", False),
            ("a foreign new window from a frame, clicked", "newwindow",
             "https://elsewhere.invalid/from-frame", 1, "frame", True),
        ]
        for name, command, address, gesture, source, launched in cases:
            with self.subTest(name):
                before = len(self.prefix.launches())
                mark = self.engine.last_seq()
                fields = [command, address, gesture] + ([] if source is None else [source])
                events = self.engine.send(*fields)
                if command == "frame":
                    frame = [event for event in events
                             if event["event"] == "frame_navigation_starting"]
                    self.assertEqual([event["cancel"] for event in frame], [True], events)
                elif command == "newwindow":
                    request = self.engine.wait_for("new_window_requested",
                                                   lambda event: event["uri"] == address,
                                                   after=mark)
                    self.assertTrue(request["handled"])
                if launched:
                    self.assertEqual(self.wait_for_launches(before), [address])
                else:
                    time.sleep(1.0)
                    self.assertEqual(self.prefix.launches()[before:], [])
                self.assertTrue(self.program.running())

    def test_permission_requests_from_other_hosts_are_denied_without_a_prompt(self):
        # COREWEBVIEW2_PERMISSION_KIND: microphone, camera, geolocation, notifications, clipboard
        # read; COREWEBVIEW2_PERMISSION_STATE_DENY is 2 (the default, 0, would prompt).
        for origin in ("https://elsewhere.invalid/", f"http://{SERVICE_HOST}/"):
            for kind in (1, 2, 3, 4, 6):
                with self.subTest(origin=origin, kind=kind):
                    mark = self.engine.last_seq()
                    self.engine.send("permission", origin, kind, 1)
                    request = self.engine.wait_for("permission_requested", after=mark)
                    self.assertEqual((request["uri"], request["state"]), (origin, 2))
        self.assertTrue(self.program.running())

    def test_a_foreign_page_that_commits_anyway_is_left_for_the_last_allowed_page(self):
        self.engine.send("navigate", APP_URL, 1)
        self.engine.wait_for("navigation_completed", lambda event: event["uri"] == APP_URL)
        mark = self.engine.last_seq()
        # A document the gate never saw: a cancel that came too late, a redirect that slipped.
        self.engine.send("commit", "https://elsewhere.invalid/slipped")
        back = self.engine.wait_for("navigation_completed", lambda event: event["uri"] == APP_URL,
                                    after=mark)
        self.assertEqual(back["source"], APP_URL)


if __name__ == "__main__":
    unittest.main()
