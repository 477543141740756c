"""The window comes back as the user left it under Windows too: size, place and maximized state
survive a restart through %APPDATA%\\com.corvelle.app\\.window-state.json, and a damaged file is
ignored and healed. Wine's top-level windows are real X windows that openbox frames, moves,
sizes and maximizes as a user would. Positions are those Windows gives the program (the window
rectangle, whose frame Wine draws by its own metrics, not openbox's), sizes the client area's,
both in physical pixels: the stand-in engine reports them from inside the program."""

import json
import os
import subprocess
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
        program.engine.wait_for("controller_created")
        wait_until(lambda: self.wm_state(program) is not None and self.frame_extents(program),
                   20, "the window's frame")
        return program

    # ---- what Windows, the X server and the window manager say ----

    def geometry(self, program):
        """(x, y, width, height) as Windows has it: the window rectangle's top-left corner and
        the client area's size, in physical pixels, as the state file keeps them. Asked of the
        stand-in engine, which runs inside the program."""
        rect = program.engine.send("window_rect")[0]
        return (rect["left"], rect["top"], rect["client_width"], rect["client_height"])

    def client_on_screen(self, program):
        """(x, y, width, height) of the client area as the X server has it."""
        values = {}
        for line in self.display.run_x_tool(["xwininfo", "-id", program.window()]).splitlines():
            name, _, value = line.strip().partition(":")
            values[name] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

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

    def wait_for_geometry(self, program, matches, what, timeout=15):
        """Waits until `matches(geometry)` holds for the Windows geometry and returns it; then
        gives the program a moment to take in the last notifications."""
        seen = []

        def check():
            seen.append(self.geometry(program))
            return matches(seen[-1])
        try:
            wait_until(check, timeout, what, 0.1)
        except AssertionError:
            self.fail(f"the window never showed {what}; last geometry {seen[-1:]}, "
                      f"state {self.wm_state(program)}")
        time.sleep(0.5)
        return seen[-1]

    def wait_for_settled_geometry(self, program, matches, what, timeout=15):
        """Like wait_for_geometry, once the geometry has matched and stayed the same for half a
        second: a window manager's maximize arrives as a resize and a move, in either order."""
        previous = [None]

        def settled(found):
            steady = matches(found) and found == previous[0]
            previous[0] = found
            if not steady:
                time.sleep(0.5)
            return steady
        return self.wait_for_geometry(program, settled, what, timeout)

    def place(self, program, x, y, width, height):
        """Moves and sizes the window as a user dragging would (through the window manager); the
        client area ends at (x, y) with that size. Returns the Windows geometry."""
        window = program.window()
        self.display.xdotool("windowmove", "--sync", window, x, y)
        self.display.xdotool("windowsize", "--sync", window, width, height)
        wait_until(lambda: self.client_on_screen(program) == (x, y, width, height), 15,
                   f"the client area at {(x, y, width, height)}")
        return self.wait_for_geometry(program, lambda found: found[2:] == (width, height),
                                      f"the size {(width, height)}")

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
        x, y, _, _ = self.wait_for_geometry(
            program, lambda found: found[2:] == DEFAULT_SIZE, f"the size {DEFAULT_SIZE}")
        self.assertFalse(MAXIMIZED & self.wm_state(program))
        self.close(program)
        main = self.read_state()
        self.assertEqual(main, record(1280, 840, x, y, main["prev_x"], main["prev_y"]))
        # The save leaves nothing behind but the file itself.
        self.assertEqual(os.listdir(self.state_folder), [STATE_FILE])


class GeometryTest(WindowStateTestCase):

    def test_size_and_place_come_back_run_after_run(self):
        # Each run finds what the one before left, and leaves something else for the next.
        program = self.start()
        first = self.place(program, 230, 140, 1000, 700)
        self.close(program)
        main = self.read_state()
        self.assertEqual((main["x"], main["y"], main["width"], main["height"]), first)
        self.assertFalse(main["maximized"])

        program = self.start()
        self.wait_for_geometry(program, lambda found: found == first, f"geometry {first}")
        self.assertEqual(self.client_on_screen(program), (230, 140, 1000, 700))
        second = self.place(program, 40, 30, *MINIMUM_SIZE)
        self.close(program)
        main = self.read_state()
        self.assertEqual((main["x"], main["y"], main["width"], main["height"]), second)
        self.assertEqual((main["prev_x"], main["prev_y"]), first[:2])

        program = self.start()
        self.wait_for_geometry(program, lambda found: found == second, f"geometry {second}")
        self.close(program)
        self.assertEqual(self.read_state(), main)

    def test_the_web_view_follows_the_client_area(self):
        program = self.start()
        for size in ((900, 620), MINIMUM_SIZE, (1100, 760)):
            with self.subTest(size=size):
                self.place(program, 100, 100, *size)
                program.engine.wait_for(
                    "bounds", lambda event: (event["left"], event["top"], event["right"],
                                             event["bottom"]) == (0, 0, *size))
        self.close(program)


class MaximizedTest(WindowStateTestCase):

    def test_a_window_closed_maximized_reopens_maximized_over_its_normal_geometry(self):
        program = self.start()
        normal = self.place(program, 100, 80, 900, 600)
        self.set_maximized(program, True)
        maximized = self.wait_for_settled_geometry(
            program, lambda found: found[2] > 900 and found[3] > 600, "a maximized size")
        self.close(program)
        # The last normal size, the maximized place, and the place from before maximizing. On its
        # way Wine may nudge the window by a pixel before the window manager's final move, and
        # that nudge is then the place before the latest move.
        saved = self.read_state()
        self.assertEqual(saved, record(900, 600, maximized[0], maximized[1], saved["prev_x"],
                                       saved["prev_y"], maximized=True))
        self.assertLessEqual(abs(saved["prev_x"] - normal[0]), 1, saved)
        self.assertLessEqual(abs(saved["prev_y"] - normal[1]), 1, saved)

        # Reopened maximized; closed again while still maximized, it keeps the same record.
        program = self.start()
        wait_until(lambda: MAXIMIZED <= self.wm_state(program), 15,
                   "the window to open maximized")
        self.wait_for_geometry(program, lambda found: found == maximized, f"{maximized}")
        self.close(program)
        self.assertEqual(self.read_state(), saved)

        # Un-maximized, it takes its normal size again.
        program = self.start()
        wait_until(lambda: MAXIMIZED <= self.wm_state(program), 15,
                   "the window to open maximized")
        self.set_maximized(program, False)
        x, y, _, _ = self.wait_for_geometry(program, lambda found: found[2:] == (900, 600),
                                            "the normal size 900 x 600")
        self.close(program)
        main = self.read_state()
        self.assertEqual((main["x"], main["y"], main["width"], main["height"], main["maximized"]),
                         (x, y, 900, 600, False))


class DamagedFileTest(WindowStateTestCase):

    def test_a_damaged_file_is_ignored_and_healed_at_the_next_exit(self):
        # Each damaged text carries a size of its own, which would show if any of it were used.
        valid = format_state({"main": record(900, 600, 150, 120)})
        without_key = record(900, 600, 150, 120)
        del without_key["fullscreen"]
        cases = [
            ("cut short", valid[:len(valid) // 2]),
            ("only the closing brace missing", valid[:-1]),
            ("width -1", valid.replace('"width": 900', '"width": -1')),
            ("a key missing", json.dumps({"main": without_key}, indent=2)),
            ("not JSON", "main: 900x600 at 150,120"),
            ("empty", ""),
            ("a second value after the object", valid + "\n{}"),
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



class SessionEndTest(WindowStateTestCase):

    def test_the_window_state_is_written_when_the_desktop_session_ends(self):
        # The end of the session: every top-level window hears that the session ends, and then
        # the system ends the processes, without their event loops coming round again.
        program = self.start()
        placed = self.place(program, 210, 120, 960, 640)
        subprocess.run(["wine", "wineboot", "--end-session", "--force"], env=self.prefix.env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=True)
        wait_until(lambda: not program.running(), 30, "the program to end with the session")
        main = self.read_state()
        self.assertEqual((main["x"], main["y"], main["width"], main["height"]), placed)
        self.assertFalse(main["maximized"])


if __name__ == "__main__":
    unittest.main()
