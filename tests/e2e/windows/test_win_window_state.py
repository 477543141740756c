"""The window comes back as the user left it under Windows too: size, place and maximized state
survive a restart through %APPDATA%\\com.corvelle.app\\.window-state.json, and a damaged file is
ignored and healed. Wine's top-level windows are real X windows framed by openbox, so the cases
are those of the Linux program: positions are the outer frame's (the client window's place less
the frame extents the window manager publishes), sizes the inner ones, both in physical pixels."""

import json
import os
import sys
import time
import unittest

import harness_win
from harness_win import wait_until

sys.path.insert(0, harness_win.E2E)
from test_window_state import (DEFAULT_SIZE, MAXIMIZED, MINIMUM_SIZE,  # noqa: E402
                               STATE_FILE, format_state, parse_state, record)


class WindowStateTestCase(harness_win.WineTestCase):

    # ---- the file ----

    @property
    def state_folder(self):
        return os.path.join(self.prefix.app_data, "com.corvelle.app")

    @property
    def state_path(self):
        return os.path.join(self.state_folder, STATE_FILE)

    def write_state_text(self, text):
        os.makedirs(self.state_folder, exist_ok=True)
        with open(self.state_path, "w", encoding="utf-8") as handle:
            handle.write(text)

    def read_state(self):
        """The saved record of "main", after checking that the file is exactly what the program
        writes and holds that one member."""
        with open(self.state_path, encoding="utf-8") as handle:
            text = handle.read()
        table = parse_state(text)
        self.assertEqual(text, format_state(table), "the file is not laid out as written")
        self.assertEqual(list(table), ["main"])
        return table["main"]

    # ---- program runs ----

    def start(self, with_runtime=True):
        program = super().start(with_runtime)
        wait_until(lambda: self.frame_extents(program), 20, "the window's frame")
        return program

    # ---- what the X server and the window manager say ----

    def frame_extents(self, program):
        output = self.display.run_x_tool(["xprop", "-id", program.window(),
                                          "_NET_FRAME_EXTENTS"])
        if "=" not in output:
            return None
        return tuple(int(value) for value in output.split("=", 1)[1].split(","))

    def wm_state(self, program):
        output = self.display.run_x_tool(["xprop", "-id", program.window(), "_NET_WM_STATE"])
        if "=" not in output:
            return set()
        return {atom.strip() for atom in output.split("=", 1)[1].split(",") if atom.strip()}

    def geometry(self, program):
        """(x, y, width, height): the outer frame's top-left corner and the inner size."""
        values = {}
        for line in self.display.run_x_tool(["xwininfo", "-id", program.window()]).splitlines():
            name, _, value = line.strip().partition(":")
            values[name] = value.strip()
        left, _, top, _ = self.frame_extents(program) or (0, 0, 0, 0)
        return (int(values["Absolute upper-left X"]) - left,
                int(values["Absolute upper-left Y"]) - top,
                int(values["Width"]), int(values["Height"]))

    def wait_for_geometry(self, program, matches, what, timeout=15):
        seen = []

        def check():
            seen.append(self.geometry(program))
            return matches(seen[-1])
        try:
            wait_until(check, timeout, what, 0.05)
        except AssertionError:
            self.fail(f"the window never showed {what}; last geometry {seen[-1:]}, "
                      f"state {self.wm_state(program)}")
        # Wine and the program take in the window manager's last notifications.
        time.sleep(0.5)
        return seen[-1]

    def wait_for(self, program, expected, timeout=15):
        return self.wait_for_geometry(program, lambda found: found == tuple(expected),
                                      f"geometry {tuple(expected)}", timeout)

    def place(self, program, x, y, width, height):
        window = program.window()
        self.display.xdotool("windowmove", "--sync", window, x, y)
        self.display.xdotool("windowsize", "--sync", window, width, height)
        return self.wait_for(program, (x, y, width, height))

    def set_maximized(self, program, maximized):
        action = "add" if maximized else "remove"
        self.display.run_x_tool(["wmctrl", "-i", "-r", hex(program.window()), "-b",
                                 f"{action},maximized_vert,maximized_horz"])
        wait_until(lambda: (MAXIMIZED <= self.wm_state(program)) == maximized, 15,
                   "the window manager to " + ("maximize" if maximized else "restore")
                   + " the window")


class FirstRunTest(WindowStateTestCase):

    def test_the_first_run_opens_at_the_built_in_size_and_writes_one_main_member(self):
        self.assertFalse(os.path.exists(self.state_path))
        program = self.start()
        x, y, width, height = self.wait_for_geometry(
            program, lambda found: found[2:] == DEFAULT_SIZE, f"the size {DEFAULT_SIZE}")
        self.assertFalse(MAXIMIZED & self.wm_state(program))
        self.close(program)
        main = self.read_state()
        self.assertEqual(main, record(1280, 840, x, y, main["prev_x"], main["prev_y"]))
        self.assertEqual(os.listdir(self.state_folder), [STATE_FILE])


class GeometryTest(WindowStateTestCase):

    def test_size_and_place_come_back_run_after_run(self):
        program = self.start()
        self.place(program, 230, 140, 1000, 700)
        self.close(program)
        main = self.read_state()
        self.assertEqual((main["x"], main["y"], main["width"], main["height"]),
                         (230, 140, 1000, 700))
        self.assertFalse(main["maximized"])

        program = self.start()
        self.wait_for(program, (230, 140, 1000, 700))
        self.place(program, 0, 0, *MINIMUM_SIZE)
        self.close(program)
        main = self.read_state()
        self.assertEqual((main["x"], main["y"], main["width"], main["height"]),
                         (0, 0, *MINIMUM_SIZE))

        program = self.start()
        self.wait_for(program, (0, 0, *MINIMUM_SIZE))
        self.close(program)
        self.assertEqual(self.read_state(), main)

    def test_the_web_view_follows_the_client_area(self):
        program = self.start()
        self.place(program, 100, 100, 900, 620)
        bounds = program.engine.wait_for(
            "bounds", lambda event: (event["right"] - event["left"],
                                     event["bottom"] - event["top"]) == (900, 620))
        self.assertEqual((bounds["left"], bounds["top"]), (0, 0))
        self.close(program)


class MaximizedTest(WindowStateTestCase):

    def test_a_window_closed_maximized_reopens_maximized_over_its_normal_geometry(self):
        program = self.start()
        self.place(program, 100, 80, 900, 600)
        self.set_maximized(program, True)
        maximized = self.wait_for_geometry(
            program, lambda found: found[2] > 900 and found[3] > 600, "a maximized size")
        self.close(program)
        main = self.read_state()
        self.assertTrue(main["maximized"])
        self.assertEqual((main["width"], main["height"]), (900, 600))

        program = self.start()
        wait_until(lambda: MAXIMIZED <= self.wm_state(program), 15,
                   "the window to open maximized")
        self.wait_for(program, maximized)
        self.set_maximized(program, False)
        self.wait_for_geometry(program, lambda found: found[2:] == (900, 600),
                               "the normal size 900 x 600")
        self.close(program)
        main = self.read_state()
        self.assertEqual((main["width"], main["height"], main["maximized"]), (900, 600, False))


class DamagedFileTest(WindowStateTestCase):

    def test_a_damaged_file_is_ignored_and_healed_at_the_next_exit(self):
        valid = format_state({"main": record(900, 600, 150, 120)})
        without_key = record(900, 600, 150, 120)
        del without_key["fullscreen"]
        cases = [
            ("cut short", valid[:len(valid) // 2]),
            ("width -1", valid.replace('"width": 900', '"width": -1')),
            ("a key missing", json.dumps({"main": without_key}, indent=2)),
            ("not JSON", "main: 900x600 at 150,120"),
            ("empty", ""),
        ]
        for name, text in cases:
            with self.subTest(name):
                self.write_state_text(text)
                program = self.start()
                x, y, _, _ = self.wait_for_geometry(
                    program, lambda found: found[2:] == DEFAULT_SIZE, f"the size {DEFAULT_SIZE}")
                self.close(program)
                main = self.read_state()
                self.assertEqual((main["x"], main["y"], main["width"], main["height"]),
                                 (x, y, *DEFAULT_SIZE))


if __name__ == "__main__":
    unittest.main()
