"""What the window-state cases of both systems share: the state file's form, and the bodies of the
cases that check the same behaviour under Linux (test_window_state) and under Windows
(windows/test_win_window_state).

Each system's module builds its test classes from these mixins and a harness class of its own,
which provides:
  state_folder                 the folder the program keeps its state file in
  start(), close(program)      a program run, and its close through the close button (status 0)
  geometry(program)            (x, y, width, height) as that system's state file keeps them
  place(program, x, y, w, h)   moves and sizes the window as a user dragging would; returns the
                               geometry once the window shows it
  assert_placed_by_window_manager(program, why), assert_placed_by_program(program, place)
                               what that system can observe of who chose the window's place
  SECOND_PLACE, PLACE_SLACK, WAIT, POLL, SETTLE
                               a place every screen has, the pixels a restored place may be off
                               by, and the harness's waiting times
  wait_for_maximized(program), restored_places(normal, normal_extents, maximized_extents)
                               optional, see WindowStateCases
"""

import json
import os
import time

import harness

CONFIG_FOLDER = "com.corvelle.app"
STATE_FILE = ".window-state.json"
KEYS = ("width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
        "fullscreen")
UNSIGNED_KEYS = ("width", "height")
SIGNED_KEYS = ("x", "y", "prev_x", "prev_y")
DEFAULT_SIZE = (1280, 840)
MINIMUM_SIZE = (720, 520)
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


# ---- the harness's shared half ----

class WindowStateCases:
    """The state file and what the X server and the window manager say, for either system."""

    PLACE_SLACK = 0

    # ---- the file ----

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

    def wait_for_geometry(self, program, matches, what, timeout=None):
        """Waits until `matches(geometry)` holds and returns that geometry; then gives the
        program a moment to take in the window manager's last notifications."""
        seen = []

        def check():
            seen.append(self.geometry(program))
            return matches(seen[-1])
        try:
            harness.wait_until(check, timeout or self.WAIT, what, self.POLL)
        except AssertionError:
            self.fail(f"the window never showed {what}; last geometry {seen[-1:]}, "
                      f"state {self.wm_state(program)}")
        time.sleep(self.SETTLE)
        return seen[-1]

    def wait_for_maximized(self, program):
        """The geometry once the window shows a maximized size."""
        return self.wait_for_geometry(
            program, lambda found: found[2] > 900 and found[3] > 600, "a maximized size")

    def restored_places(self, normal, normal_extents, maximized_extents):
        """The places a window reopened maximized may take when it is restored: None where the
        harness cannot tell them in advance."""
        return None

    def set_maximized(self, program, maximized):
        action = "add" if maximized else "remove"
        self.display.run_x_tool(["wmctrl", "-i", "-r", hex(program.window()), "-b",
                                 f"{action},maximized_vert,maximized_horz"])
        harness.wait_until(lambda: (MAXIMIZED <= self.wm_state(program)) == maximized, self.WAIT,
                           "the window manager to " + ("maximize" if maximized else "restore")
                           + " the window")

    def wait_until_maximized(self, program, what):
        harness.wait_until(lambda: MAXIMIZED <= self.wm_state(program), self.WAIT, what)


# ---- the cases both systems run ----

class FirstRunCases:

    def test_the_first_run_opens_at_the_built_in_size_and_writes_one_main_member(self):
        self.assertFalse(os.path.exists(self.state_path))
        program = self.start()
        x, y, _, _ = self.wait_for_geometry(
            program, lambda found: found[2:] == DEFAULT_SIZE, f"the size {DEFAULT_SIZE}")
        self.assertFalse(MAXIMIZED & self.wm_state(program))
        self.assert_placed_by_window_manager(program, "the window manager places it")
        self.close(program)

        main = self.read_state()
        self.assertEqual(main, record(1280, 840, x, y, main["prev_x"], main["prev_y"]))
        # The save leaves nothing behind but the file itself.
        self.assertEqual(os.listdir(self.state_folder), [STATE_FILE])


class GeometryCases:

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
        self.assert_placed_by_program(program, (230, 140, 1000, 700))
        second = self.place(program, *self.SECOND_PLACE, *MINIMUM_SIZE)
        self.close(program)
        main = self.read_state()
        self.assertEqual((main["x"], main["y"], main["width"], main["height"]), second)
        self.assertEqual((main["prev_x"], main["prev_y"]), first[:2])

        program = self.start()
        self.wait_for_geometry(program, lambda found: found == second, f"geometry {second}")
        self.close(program)
        self.assertEqual(self.read_state(), main)


class MaximizedCases:

    def test_a_window_closed_maximized_reopens_maximized_over_its_normal_geometry(self):
        program = self.start()
        normal = self.place(program, 100, 80, 900, 600)
        normal_extents = self.frame_extents(program)
        self.set_maximized(program, True)
        maximized = self.wait_for_maximized(program)
        maximized_extents = self.frame_extents(program)
        self.close(program)
        # The last normal size, the maximized place, and the place from before maximizing.
        saved = self.read_state()
        self.assertEqual(saved, record(900, 600, maximized[0], maximized[1], saved["prev_x"],
                                       saved["prev_y"], maximized=True))
        self.assertLessEqual(abs(saved["prev_x"] - normal[0]), self.PLACE_SLACK, saved)
        self.assertLessEqual(abs(saved["prev_y"] - normal[1]), self.PLACE_SLACK, saved)

        # Reopened maximized; closed again while still maximized, it keeps the same record.
        program = self.start()
        self.wait_until_maximized(program, "the window to open maximized")
        self.wait_for_geometry(program, lambda found: found == maximized, f"{maximized}")
        self.close(program)
        self.assertEqual(self.read_state(), saved)

        # Un-maximized, it takes its normal size again.
        program = self.start()
        self.wait_until_maximized(program, "the window to open maximized")
        self.set_maximized(program, False)
        places = self.restored_places(normal, normal_extents, maximized_extents)
        x, y, _, _ = self.wait_for_geometry(
            program,
            lambda found: found[2:] == (900, 600) and (places is None or found[:2] in places),
            "the normal size 900 x 600" + (f" at one of {places}" if places else ""))
        self.close(program)
        main = self.read_state()
        self.assertEqual((main["x"], main["y"], main["width"], main["height"], main["maximized"]),
                         (x, y, 900, 600, False))


class DamagedFileCases:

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
                self.assert_placed_by_window_manager(program, "a place from the damaged file")
                self.close(program)
                main = self.read_state()
                self.assertEqual((main["x"], main["y"], main["width"], main["height"]),
                                 (x, y, *DEFAULT_SIZE))
