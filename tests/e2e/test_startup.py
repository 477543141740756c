"""From start to close: the window opens on the built-in page, moves on to the application page,
looks as it should (the class of its desktop entry, the program's icon), keeps the engine's
profile in the program's local data folder and its caches in the cache folder, and ends the
process with status 0 when it is closed."""

import os
import re
import time
import unittest

import harness

PROFILE_FOLDER = "com.corvelle.app"


class StartupTest(harness.ProgramTestCase):

    def test_the_window_moves_from_the_start_page_to_the_application_page(self):
        # The application page is the first page the service is asked for, once, and it is what
        # the window shows. (The update check, which starts with the window, is no page.)
        requests = [request for request in self.service.requests()
                    if not request.path.startswith("/updates/")]
        self.assertGreaterEqual(len(requests), 1)
        self.assertEqual((requests[0].method, requests[0].path), ("GET", "/app"))
        self.assertEqual(len(self.service.requests(path="/app")), 1)
        self.assertEqual(self.page.href, harness.APP_URL)

    def test_the_app_page_rides_the_connection_opened_during_the_start(self):
        # The first connection the program opens is the early one made while the start page
        # loads: its handshake has ended by the time the app page is asked for, on it. None is
        # dropped part-way through its handshake, and the update check, which waits for the app
        # page's load, comes after the page's first script.
        app = self.service.requests(path="/app")[0]
        first_script = next(load for load in self.service.loads() if load.path == "/app")
        connections = self.service.connections()
        self.assertEqual(app.connection, 1, connections)
        carrier = connections[0]
        self.assertIsNotNone(carrier.handshake_done, connections)
        self.assertLess(carrier.handshake_done, app.time)
        self.assertEqual(carrier.targets[0], "/app")
        dropped = [c for c in connections if c.accepted < app.time and c.handshake_done is None]
        self.assertEqual(dropped, [], connections)
        for check in self.service.requests():
            if check.path.startswith("/updates/"):
                self.assertGreater(check.time, first_script.time, connections)

    def test_going_back_does_not_return_to_the_start_page(self):
        page = self.page
        self.assertEqual(self.service.value(page.page_id, "return history.length;"), 1)
        self.service.send(page.page_id, "history.back();")
        self.assert_still_on(page, settle=1.5)

    def test_the_window_title_names_the_program_and_its_version(self):
        self.assertEqual(self.program.window_name(), "Corvelle 0.1.2")

    def test_the_window_opens_at_1280_by_840(self):
        self.assertEqual(self.program.window_geometry()[2:], (1280, 840))

    def test_the_engine_profile_lives_in_the_local_data_folder(self):
        profile = os.path.join(self.folders.data, PROFILE_FOLDER)
        cookies = os.path.join(profile, "cookies.sqlite")
        harness.wait_until(lambda: os.path.isfile(cookies), 15,
                           f"the engine's cookie store at {cookies}")
        # Nothing of the engine's default profile location (named after the executable).
        self.assertFalse(os.path.exists(os.path.join(self.folders.data, "corvelle")))

    def test_the_engines_caches_live_in_the_cache_folder(self):
        cache = os.path.join(self.folders.cache, PROFILE_FOLDER)
        harness.wait_until(lambda: os.path.isdir(cache) and os.listdir(cache), 15,
                           f"the engine's caches in {cache}")
        self.assertFalse(os.path.exists(os.path.join(self.folders.data, PROFILE_FOLDER, "cache")))

    def test_the_window_carries_the_entrys_class_and_the_programs_icon(self):
        window = self.program.window()
        wm_class = self.display.run_x_tool(["xprop", "-id", window, "WM_CLASS"])
        self.assertEqual(wm_class.strip(), 'WM_CLASS(STRING) = "com.corvelle.app", "com.corvelle.app"')
        # xprop draws each image of the property and names its size.
        text = self.display.run_x_tool(["xprop", "-id", window, "_NET_WM_ICON"])
        sizes = [(int(width), int(height))
                 for width, height in re.findall(r"Icon \((\d+) x (\d+)\)", text)]
        self.assertEqual(sizes, [(size, size) for size in (16, 24, 32, 48, 64, 128)])


class WindowFrameTest(harness.ProgramTestCase):
    """Under a window manager the window is an ordinary framed, resizable window that cannot be
    made smaller than 720 x 520."""

    window_manager = True

    def frame_extents(self):
        result = self.display.run_x_tool(["xprop", "-id", str(self.program.window()),
                                          "_NET_FRAME_EXTENTS"])
        if "=" not in result:
            return None
        return [int(value) for value in result.split("=", 1)[1].split(",")]

    def resize(self, width, height):
        self.display.xdotool("windowsize", "--sync", self.program.window(), width, height)
        time.sleep(0.3)
        return self.program.window_geometry()[2:]

    def test_the_window_has_the_system_frame(self):
        extents = harness.wait_until(self.frame_extents, 10, "the window manager's frame")
        self.assertGreater(sum(extents), 0)

    def test_the_window_resizes_but_not_below_its_minimum(self):
        cases = [
            ("larger", (1400, 900), (1400, 900)),
            ("smaller", (900, 600), (900, 600)),
            ("below the minimum", (300, 200), (720, 520)),
            ("below the minimum width only", (400, 700), (720, 700)),
            ("below the minimum height only", (1000, 100), (1000, 520)),
        ]
        for name, asked, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.resize(*asked), expected)


class ClosingTest(harness.ProgramTestCase):

    def test_closing_the_window_ends_the_program_with_status_0(self):
        window = self.program.window()
        self.program.request_close()
        self.assertEqual(self.program.wait_exit(timeout=20), 0)
        search = self.display.xdotool("search", "--name", "^Corvelle")
        self.assertNotIn(str(window), search.stdout.split())


class ProfileTest(harness.ProgramTestCase):

    def test_a_new_run_finds_what_the_last_run_kept(self):
        # The first run received a lasting cookie with the application page.
        cookies = os.path.join(self.folders.data, PROFILE_FOLDER, "cookies.sqlite")
        harness.wait_until(lambda: os.path.isfile(cookies), 15, "the engine's cookie store")
        first = self.service.requests(path="/app")[0]
        self.assertNotIn("corvelle_e2e_session", first.headers.get("Cookie", ""))
        self.program.request_close()
        self.assertEqual(self.program.wait_exit(timeout=20), 0)

        mark = time.monotonic()
        second = harness.Program(self.program.binary, self.display, self.folders,
                                 log_name=f"{__name__}.second-run").start()
        self.addCleanup(second.stop)
        request = self.service.wait_for_request("/app", timeout=30, after=mark)
        self.assertIn("corvelle_e2e_session=kept", request.headers.get("Cookie", ""))
        second.request_close()
        self.assertEqual(second.wait_exit(timeout=20), 0)


if __name__ == "__main__":
    unittest.main()
