"""The window comes back as the user left it: size, place and maximized state survive a restart
through $XDG_CONFIG_HOME/com.corvelle.app/.window-state.json, a damaged file is ignored and healed,
a place on no monitor is not used, and killing the program never leaves a damaged file.

Everything runs under openbox, because placing, framing and maximizing are the window manager's
work. Positions are those of the outer frame: the client window's place on the screen less the
frame extents that the window manager publishes. No fake service is started: what the window
shows plays no part here.
"""

import ctypes
import ctypes.util
import json
import os
import select
import signal
import time
import unittest

import harness

CONFIG_FOLDER = "com.corvelle.app"
STATE_FILE = ".window-state.json"
KEYS = ("width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
        "fullscreen")
UNSIGNED_KEYS = ("width", "height")
SIGNED_KEYS = ("x", "y", "prev_x", "prev_y")
DEFAULT_SIZE = (1280, 840)
MINIMUM_SIZE = (720, 520)
SCREEN = (1600, 1000)
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


# ---- the file ----

def parse_state(text):
    """The table in a state file as the program writes it, checked member by member: one object
    of labels, each holding exactly the ten keys in their order with values of the right type
    and range. Raises AssertionError for anything else."""
    def unique(pairs):
        names = [name for name, _ in pairs]
        if len(names) != len(set(names)):
            raise AssertionError(f"a name occurs twice in {names}")
        return dict(pairs)
    try:
        table = json.loads(text, object_pairs_hook=unique)
    except ValueError as error:
        raise AssertionError(f"the state file is not JSON ({error}): {text!r}") from None
    if not isinstance(table, dict):
        raise AssertionError(f"the state file holds no object: {text!r}")
    for label, record in table.items():
        if not isinstance(record, dict) or tuple(record) != KEYS:
            raise AssertionError(f"{label!r} does not hold the ten keys in order: {record!r}")
        for key, value in record.items():
            if key in UNSIGNED_KEYS:
                valid = type(value) is int and 0 <= value < 2**32
            elif key in SIGNED_KEYS:
                valid = type(value) is int and -2**31 <= value < 2**31
            else:
                valid = type(value) is bool
            if not valid:
                raise AssertionError(f"{label!r}: {key} = {value!r} is out of type or range")
    return table


def format_state(table):
    """The text the program writes for `table`: every member and key on its own line, two spaces
    per level, ": " between key and value, and no line break after the closing brace."""
    if not table:
        return "{}"
    members = []
    for label, record in table.items():
        lines = ",\n".join(f"    {json.dumps(key)}: {json.dumps(record[key])}" for key in KEYS)
        members.append(f"  {json.dumps(label)}: {{\n{lines}\n  }}")
    return "{\n" + ",\n".join(members) + "\n}"


def record(width, height, x, y, prev_x=0, prev_y=0, maximized=False, visible=True,
           decorated=True, fullscreen=False):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x,
            "prev_y": prev_y, "maximized": maximized, "visible": visible,
            "decorated": decorated, "fullscreen": fullscreen}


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

class WindowStateTestCase(unittest.TestCase):
    """A private X server with openbox for the class; fresh user folders and program runs for
    every test."""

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

    # ---- the file ----

    @property
    def state_folder(self):
        return os.path.join(self.folders.config, CONFIG_FOLDER)

    @property
    def state_path(self):
        return os.path.join(self.state_folder, STATE_FILE)

    def write_state_text(self, text):
        os.makedirs(self.state_folder, exist_ok=True)
        with open(self.state_path, "w", encoding="utf-8") as handle:
            handle.write(text)

    def write_state(self, main):
        self.write_state_text(format_state({"main": main}))

    def read_state_text(self):
        with open(self.state_path, encoding="utf-8") as handle:
            return handle.read()

    def read_state(self):
        """The saved record of "main", after checking that the file is exactly what the program
        writes and holds that one member."""
        text = self.read_state_text()
        table = parse_state(text)
        self.assertEqual(text, format_state(table), "the file is not laid out as written")
        self.assertEqual(list(table), ["main"])
        return table["main"]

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

    def frame_extents(self, program):
        """(left, right, top, bottom) of the window manager's frame, or None before it has one."""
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

    def asked_for_a_place(self, program):
        """Whether the program gave the window a place of its own before showing it: the toolkit
        then marks the position in the size hints, and the window manager honours it instead of
        placing the window itself (or pulls it back onto the screen, so the final place alone
        does not tell)."""
        hints = self.display.run_x_tool(["xprop", "-id", program.window(), "WM_NORMAL_HINTS"])
        self.assertIn("WM_SIZE_HINTS", hints)
        return "specified location" in hints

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

    def wait_for_geometry(self, program, matches, what, timeout=10):
        """Waits until `matches(geometry)` holds and returns that geometry; then gives the
        program a moment to take in the window manager's last notifications."""
        seen = []
        def check():
            seen.append(self.geometry(program))
            return matches(seen[-1])
        try:
            harness.wait_until(check, timeout, what, 0.05)
        except AssertionError:
            self.fail(f"the window never showed {what}; last geometry {seen[-1:]}, "
                      f"state {self.wm_state(program)}")
        time.sleep(0.3)
        return seen[-1]

    def wait_for(self, program, expected, timeout=10):
        return self.wait_for_geometry(program, lambda found: found == tuple(expected),
                                      f"geometry {tuple(expected)}", timeout)

    def place(self, program, x, y, width, height):
        """Moves the frame to (x, y) and sets the inner size, as a user dragging would."""
        window = program.window()
        self.display.xdotool("windowmove", "--sync", window, x, y)
        self.display.xdotool("windowsize", "--sync", window, width, height)
        return self.wait_for(program, (x, y, width, height))

    def set_maximized(self, program, maximized):
        action = "add" if maximized else "remove"
        self.display.run_x_tool(["wmctrl", "-i", "-r", hex(program.window()), "-b",
                                 f"{action},maximized_vert,maximized_horz"])
        harness.wait_until(lambda: (MAXIMIZED <= self.wm_state(program)) == maximized, 10,
                           "the window manager to " + ("maximize" if maximized else "restore")
                           + " the window")


class FirstRunTest(WindowStateTestCase):

    def test_the_first_run_opens_at_the_built_in_size_and_writes_one_main_member(self):
        self.assertFalse(os.path.exists(self.state_path))
        program = self.start()
        x, y, width, height = self.wait_for_geometry(
            program, lambda found: found[2:] == DEFAULT_SIZE, f"the size {DEFAULT_SIZE}")
        self.assertFalse(MAXIMIZED & self.wm_state(program))
        self.assertFalse(self.asked_for_a_place(program), "the window manager places it")
        self.close(program)

        main = self.read_state()
        self.assertEqual(main, record(1280, 840, x, y, main["prev_x"], main["prev_y"]))
        # The save leaves nothing behind but the file itself.
        self.assertEqual(os.listdir(self.state_folder), [STATE_FILE])


class GeometryTest(WindowStateTestCase):

    def test_size_and_place_come_back_run_after_run(self):
        # Each run finds what the one before left, and leaves something else for the next.
        program = self.start()
        self.place(program, 230, 140, 1000, 700)
        self.close(program)
        main = self.read_state()
        self.assertEqual((main["x"], main["y"], main["width"], main["height"]),
                         (230, 140, 1000, 700))
        self.assertFalse(main["maximized"])

        program = self.start()
        self.wait_for(program, (230, 140, 1000, 700))
        self.assertTrue(self.asked_for_a_place(program))
        self.place(program, 0, 0, *MINIMUM_SIZE)
        self.close(program)
        main = self.read_state()
        self.assertEqual((main["x"], main["y"], main["width"], main["height"]),
                         (0, 0, *MINIMUM_SIZE))
        self.assertEqual((main["prev_x"], main["prev_y"]), (230, 140))

        program = self.start()
        self.wait_for(program, (0, 0, *MINIMUM_SIZE))
        self.close(program)
        self.assertEqual(self.read_state(), main)


class MaximizedTest(WindowStateTestCase):

    def test_a_window_closed_maximized_reopens_maximized_over_its_normal_geometry(self):
        program = self.start()
        self.place(program, 100, 80, 900, 600)
        normal_extents = self.frame_extents(program)
        self.set_maximized(program, True)
        maximized = self.wait_for_geometry(
            program, lambda found: found[2] > 900 and found[3] > 600, "a maximized size")
        maximized_extents = self.frame_extents(program)
        self.close(program)
        # The last normal size, the maximized place, and the place from before maximizing.
        self.assertEqual(self.read_state(),
                         record(900, 600, maximized[0], maximized[1], 100, 80, maximized=True))

        # Reopened maximized; closed again while still maximized, it keeps the same record.
        program = self.start()
        harness.wait_until(lambda: MAXIMIZED <= self.wm_state(program), 10,
                           "the window to open maximized")
        self.wait_for(program, maximized)
        self.close(program)
        self.assertEqual(self.read_state(),
                         record(900, 600, maximized[0], maximized[1], 100, 80, maximized=True))

        # Un-maximized, it takes its normal size at the place from before maximizing. openbox
        # frames a window that is maximized when it first appears with the maximized frame and
        # keeps the client where that frame put it, so the restored frame may stand off by the
        # difference between the two frames' left and top extents.
        program = self.start()
        harness.wait_until(lambda: MAXIMIZED <= self.wm_state(program), 10,
                           "the window to open maximized")
        self.set_maximized(program, False)
        shift = (normal_extents[0] - maximized_extents[0], normal_extents[2] - maximized_extents[2])
        places = {(100, 80), (100 - shift[0], 80 - shift[1])}
        x, y, _, _ = self.wait_for_geometry(
            program, lambda found: found[2:] == (900, 600) and found[:2] in places,
            f"900 x 600 at one of {places}")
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
                self.assertFalse(self.asked_for_a_place(program), "a place from the damaged file")
                self.close(program)
                main = self.read_state()
                self.assertEqual((main["x"], main["y"], main["width"], main["height"]),
                                 (x, y, *DEFAULT_SIZE))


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
