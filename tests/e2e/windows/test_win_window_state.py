"""The window comes back as the user left it under Windows too: size, place and maximized state
survive a restart through %APPDATA%\\com.corvelle.app\\.window-state.json, and a damaged file is
ignored and healed. Wine's top-level windows are real X windows that openbox frames, moves,
sizes and maximizes as a user would. Positions are those Windows gives the program (the window
rectangle, whose frame Wine draws by its own metrics, not openbox's), sizes the client area's,
both in physical pixels: the stand-in engine reports them from inside the program. The cases
that Linux runs too are written once, in ../window_state_cases."""

import os
import subprocess
import sys
import time
import unittest

import harness_win
from harness_win import wait_until

sys.path.insert(0, harness_win.E2E)
from window_state_cases import (CONFIG_FOLDER, MINIMUM_SIZE,  # noqa: E402
                                DamagedFileCases, FirstRunCases, GeometryCases, MaximizedCases,
                                WindowStateCases)


class WindowStateTestCase(WindowStateCases, harness_win.WineTestCase):
    """Positions of the window rectangle and sizes of the client area, as Windows gives them to
    the program."""

    # A client place that leaves room on the screen for the frame above and left of it.
    SECOND_PLACE = (40, 30)
    # On its way to a maximized place Wine may nudge the window by a pixel before the window
    # manager's final move, and that nudge is then the place before the latest move.
    PLACE_SLACK = 1
    WAIT = 15
    POLL = 0.1
    SETTLE = 0.5

    @property
    def state_folder(self):
        return os.path.join(self.prefix.app_data, CONFIG_FOLDER)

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

    def assert_placed_by_window_manager(self, program, why):
        """Not seen from outside under Wine: these cases check the geometry alone."""

    def assert_placed_by_program(self, program, place):
        self.assertEqual(self.client_on_screen(program), place)

    def wait_for_settled_geometry(self, program, matches, what, timeout=None):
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

    def wait_for_maximized(self, program):
        return self.wait_for_settled_geometry(
            program, lambda found: found[2] > 900 and found[3] > 600, "a maximized size")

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


class FirstRunTest(FirstRunCases, WindowStateTestCase):
    pass


class GeometryTest(GeometryCases, WindowStateTestCase):

    def test_the_web_view_follows_the_client_area(self):
        program = self.start()
        for size in ((900, 620), MINIMUM_SIZE, (1100, 760)):
            with self.subTest(size=size):
                self.place(program, 100, 100, *size)
                program.engine.wait_for(
                    "bounds", lambda event: (event["left"], event["top"], event["right"],
                                             event["bottom"]) == (0, 0, *size))
        self.close(program)


class MaximizedTest(MaximizedCases, WindowStateTestCase):
    pass


class DamagedFileTest(DamagedFileCases, WindowStateTestCase):
    pass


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
