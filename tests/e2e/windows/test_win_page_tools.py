"""What the WebView2 window adds to the engine's own tools: the zoom level of the service's pages
kept in the program's settings file and applied at the next start (the engine's own keys change
it, Ctrl+0 among them), a damaged settings file ignored, F11 in and out of full screen, Ctrl+W
and Ctrl+Q closing the window the way its close button does, and notifications granted to the
service's top document only. The stand-in raises the engine's zoom and key events as a user's
keys would."""

import json
import os
import time
import unittest

import harness_win
from harness_win import APP_URL, SERVICE_ORIGIN, START_URL, wait_until

VK_ESCAPE, VK_F11 = 0x1B, 0x7A
NOTIFICATIONS, CAMERA = 4, 2
ALLOW, DENY, DEFAULT = 1, 2, 0


def read_text(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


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
