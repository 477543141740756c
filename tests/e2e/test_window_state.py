"""The window comes back as the user left it: size, place and maximized state survive a restart
through $XDG_CONFIG_HOME/com.corvelle.app/.window-state.json, a damaged file is ignored and healed,
a place on no monitor is not used, and killing the program never leaves a damaged file.

Everything runs under openbox, because placing, framing and maximizing are the window manager's
work. Positions are those of the outer frame: the client window's place on the screen less the
frame extents that the window manager publishes. No fake service is started: what the window
shows plays no part here. The cases that Windows runs too are written once, in window_state_cases.
"""

import ctypes
import ctypes.util
import os
import select
import signal
import time
import unittest

import harness
from window_state_cases import (CONFIG_FOLDER, STATE_FILE, DamagedFileCases, FirstRunCases,
                                GeometryCases, MaximizedCases, WindowStateCases, format_state,
                                parse_state, record)

SCREEN = (1600, 1000)


# ---- watching the configuration folder ----

IN_MODIFY = 0x002
IN_OPEN = 0x020
IN_MOVED_TO = 0x080
IN_CREATE = 0x100
IN_NONBLOCK = os.O_NONBLOCK
IN_CLOEXEC = os.O_CLOEXEC


class FolderWatch:
    """Tells, through inotify, the moment anything in a folder is created, opened, written or
    renamed into place: the first sign that a save has begun."""

    def __init__(self, folder):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        libc.inotify_add_watch.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_uint32]
        self._fd = libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self._fd < 0:
            raise AssertionError(f"inotify_init1: {os.strerror(ctypes.get_errno())}")
        mask = IN_CREATE | IN_OPEN | IN_MODIFY | IN_MOVED_TO
        if libc.inotify_add_watch(self._fd, os.fsencode(folder), mask) < 0:
            error = ctypes.get_errno()
            os.close(self._fd)
            raise AssertionError(f"inotify_add_watch {folder}: {os.strerror(error)}")

    def wait(self, timeout):
        """True as soon as something happened in the folder, False after `timeout` seconds."""
        return bool(select.select([self._fd], [], [], timeout)[0])

    def close(self):
        os.close(self._fd)


def pause(seconds):
    """Waits a short time more exactly than time.sleep does for fractions of a millisecond."""
    deadline = time.perf_counter() + seconds
    while time.perf_counter() < deadline:
        pass


# ---- the test case base ----

class WindowStateTestCase(WindowStateCases, unittest.TestCase):
    """A private X server with openbox for the class; fresh user folders and program runs for
    every test. Positions are the outer frame's, sizes the inner ones, as the program keeps
    them."""

    # A place on every screen: the top-left corner.
    SECOND_PLACE = (0, 0)
    WAIT = 10
    POLL = 0.05
    SETTLE = 0.3

    @classmethod
    def setUpClass(cls):
        harness.require_tools("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "wmctrl")
        cls.binary, _ = harness.require_configuration()
        cls.display = harness.Display(*SCREEN, window_manager=True).start()
        cls.addClassCleanup(cls.display.stop)

    def setUp(self):
        self.folders = harness.UserFolders()
        self.addCleanup(self.folders.remove)
        self.runs = 0

    @property
    def state_folder(self):
        return os.path.join(self.folders.config, CONFIG_FOLDER)

    # ---- program runs ----

    def start(self):
        self.runs += 1
        program = harness.Program(
            self.binary, self.display, self.folders,
            log_name=f"{__name__}.{type(self).__name__}.{self._testMethodName}.{self.runs}")
        program.start()
        self.addCleanup(program.stop)
        program.window()
        # The window manager has taken the window over once it publishes its frame.
        harness.wait_until(lambda: self.frame_extents(program), 10, "the window's frame")
        return program

    def close(self, program):
        """Closes the window as its close button does; the program must end with status 0."""
        program.request_close()
        self.assertEqual(program.wait_exit(timeout=20), 0, program.log_tail())

    # ---- what the X server and the window manager say ----

    def asked_for_a_place(self, program):
        """Whether the program gave the window a place of its own before showing it: the toolkit
        then marks the position in the size hints, and the window manager honours it instead of
        placing the window itself (or pulls it back onto the screen, so the final place alone
        does not tell)."""
        hints = self.display.run_x_tool(["xprop", "-id", program.window(), "WM_NORMAL_HINTS"])
        self.assertIn("WM_SIZE_HINTS", hints)
        return "specified location" in hints

    def assert_placed_by_window_manager(self, program, why):
        self.assertFalse(self.asked_for_a_place(program), why)

    def assert_placed_by_program(self, program, place):
        self.assertTrue(self.asked_for_a_place(program))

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

    def wait_for(self, program, expected, timeout=10):
        return self.wait_for_geometry(program, lambda found: found == tuple(expected),
                                      f"geometry {tuple(expected)}", timeout)

    def place(self, program, x, y, width, height):
        """Moves the frame to (x, y) and sets the inner size, as a user dragging would."""
        window = program.window()
        self.display.xdotool("windowmove", "--sync", window, x, y)
        self.display.xdotool("windowsize", "--sync", window, width, height)
        return self.wait_for(program, (x, y, width, height))

    def restored_places(self, normal, normal_extents, maximized_extents):
        """openbox frames a window that is maximized when it first appears with the maximized
        frame and keeps the client where that frame put it, so the restored frame may stand off
        by the difference between the two frames' left and top extents."""
        shift = (normal_extents[0] - maximized_extents[0], normal_extents[2] - maximized_extents[2])
        return {normal[:2], (normal[0] - shift[0], normal[1] - shift[1])}


class FirstRunTest(FirstRunCases, WindowStateTestCase):
    pass


class GeometryTest(GeometryCases, WindowStateTestCase):
    pass


class MaximizedTest(MaximizedCases, WindowStateTestCase):
    pass


class DamagedFileTest(DamagedFileCases, WindowStateTestCase):
    pass


class OffMonitorTest(WindowStateTestCase):

    def test_a_place_on_no_monitor_is_not_used_but_the_size_is(self):
        cases = [
            ("far to the right", 100000, 100),
            ("far above and to the left", -100000, -100000),
            ("below the screen", 100, 5000),
        ]
        for name, saved_x, saved_y in cases:
            with self.subTest(name):
                self.write_state(record(1000, 650, saved_x, saved_y))
                program = self.start()
                x, y, _, _ = self.wait_for_geometry(program,
                                                    lambda found: found[2:] == (1000, 650),
                                                    "the saved size 1000 x 650")
                # The window manager placed it, wholly on the screen.
                self.assertFalse(self.asked_for_a_place(program),
                                 "the program asked for a place on no monitor")
                left, right, top, bottom = self.frame_extents(program)
                self.assertGreaterEqual(x, 0)
                self.assertGreaterEqual(y, 0)
                self.assertLessEqual(x + left + 1000 + right, SCREEN[0])
                self.assertLessEqual(y + top + 650 + bottom, SCREEN[1])
                self.close(program)
                main = self.read_state()
                self.assertEqual((main["x"], main["y"], main["width"], main["height"]),
                                 (x, y, 1000, 650))


class KilledProgramTest(WindowStateTestCase):

    def kill(self, program):
        os.kill(program.process.pid, signal.SIGKILL)
        status = program.wait_exit(timeout=20)
        program.stop()  # and the web engine's processes
        return status

    def test_a_program_killed_while_running_leaves_the_file_as_it_was(self):
        self.write_state(record(1000, 700, 120, 90))
        before = os.stat(self.state_path)
        text = self.read_state_text()
        program = self.start()
        self.wait_for(program, (120, 90, 1000, 700))
        self.place(program, 300, 200, 800, 560)
        self.assertEqual(self.kill(program), -signal.SIGKILL)
        self.assertEqual(self.read_state_text(), text)
        self.assertEqual(os.stat(self.state_path).st_mtime_ns, before.st_mtime_ns)
        self.assertEqual(os.listdir(self.state_folder), [STATE_FILE])

    def test_a_program_killed_while_saving_leaves_the_old_or_the_new_file(self):
        # The kill lands at a range of moments after the close request, and at a range of moments
        # after the save first touches the configuration folder. Whenever it lands, the file is
        # either the last complete one or the new complete one, never something in between.
        plans = ([("after the save began", delay)
                  for delay in (0, 0, 0, 0.0003, 0.001, 0.002, 0.004, 0.008)]
                 + [("after the close request", delay)
                    for delay in (0, 0.005, 0.01, 0.02, 0.03, 0.05, 0.08)])
        self.write_state(record(1000, 700, 40, 30))
        outcomes = []
        for index, (moment, delay) in enumerate(plans):
            with self.subTest(f"{moment} + {delay * 1000:g} ms"):
                old = self.read_state_text()
                target = (60 + 25 * index, 40 + 15 * index)
                program = self.start()
                self.place(program, *target, 1000, 700)
                watch = FolderWatch(self.state_folder)
                try:
                    program.request_close()
                    if moment == "after the save began":
                        self.assertTrue(watch.wait(20), "the program never began its save")
                    pause(delay)
                    status = self.kill(program)
                finally:
                    watch.close()
                text = self.read_state_text()
                if text == old:
                    outcomes.append(("old", moment, delay, status))
                    continue
                table = parse_state(text)
                self.assertEqual(text, format_state(table))
                self.assertEqual((table["main"]["x"], table["main"]["y"]), target,
                                 f"a file that is neither the old nor the new one: {text!r}")
                outcomes.append(("new", moment, delay, status))
        # The kills did land while the program was still running after its save had begun.
        self.assertIn(-signal.SIGKILL, [status for _, moment, _, status in outcomes
                                        if moment == "after the save began"], outcomes)


if __name__ == "__main__":
    unittest.main()
