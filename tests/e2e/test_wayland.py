"""The program as a native Wayland client under a headless sway (wayland.py): it starts and
reaches the app page with the app id of its desktop entry, a second start hands a sign-in link
to the running window and ends with status 0, a window closed while maximized keeps its normal
size in the state file, and across scale factors a size the window could not take stays the
user's until the user changes it. Wayland keeps a window's place from its client: the place in
the file is left as it was, never read or applied."""

import json
import os
import time
import unittest

import fake_service
import harness
import wayland
from test_single_instance import sign_in_link, wait_for_sign_in

APP_ID = "com.corvelle.app"
DEFAULT_SIZE = (1280, 840)


class WaylandTestCase(unittest.TestCase):
    """A compositor, the fake service and the user's folders for the class; programs per test."""

    compositor_options = {}

    @classmethod
    def setUpClass(cls):
        cls.binary, ca_dir = harness.require_configuration()
        if not fake_service.port_is_free(harness.SERVICE_HOST, harness.SERVICE_PORT):
            raise AssertionError(f"port {harness.SERVICE_PORT} is taken")
        cls.compositor = wayland.Compositor(log_name=f"{cls.__module__}.{cls.__name__}.sway",
                                            **cls.compositor_options).start()
        cls.addClassCleanup(cls.compositor.stop)
        cls.service = fake_service.FakeService(
            os.path.join(ca_dir, "server.pem"), os.path.join(ca_dir, "server.key"),
            harness.SERVICE_HOST, harness.SERVICE_PORT).start()
        cls.addClassCleanup(cls.service.stop)
        cls.folders = harness.UserFolders()
        cls.addClassCleanup(cls.folders.remove)

    @classmethod
    def start_program(cls, name, arguments=(), cleanup=None):
        """A run of the program, ended (if it still runs) by `cleanup` or with the class."""
        program = harness.Program(cls.binary, cls.compositor, cls.folders,
                                  log_name=f"{cls.__module__}.{cls.__name__}.{name}",
                                  arguments=arguments).start()
        (cleanup or cls.addClassCleanup)(program.stop)
        return program

    def state_file(self):
        return os.path.join(self.folders.config, "com.corvelle.app", ".window-state.json")

    def read_state(self):
        with open(self.state_file(), encoding="utf-8") as file:
            return json.load(file)["main"]

    def write_state(self, record):
        os.makedirs(os.path.dirname(self.state_file()), exist_ok=True)
        full = {"width": 0, "height": 0, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
                "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
        full.update(record)
        with open(self.state_file(), "w", encoding="utf-8") as file:
            json.dump({"main": full}, file)

    def close(self, program):
        self.compositor.close(program)
        self.assertEqual(program.wait_exit(timeout=20), 0, program.log_tail())


class WaylandStartupTest(WaylandTestCase):
    """Tiled by sway, which tells the window it is maximized."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.program = cls.start_program("first")
        cls.view = cls.compositor.window_of(cls.program)
        cls.page = cls.service.wait_for_load("/app", timeout=30)

    def test_1_it_reaches_the_app_page_with_the_app_id_of_its_entry(self):
        self.assertEqual(self.view["app_id"], APP_ID)
        self.assertEqual(self.page.href, harness.APP_URL)
        self.assertTrue(os.path.isdir(os.path.join(self.folders.cache, "com.corvelle.app")))

    def test_2_a_second_start_hands_its_link_to_the_running_window(self):
        mark = time.monotonic()
        second = self.start_program("second", [sign_in_link("Wayland_1")])
        self.assertEqual(second.wait_exit(timeout=15), 0, second.log_tail())
        wait_for_sign_in(self.service, "Wayland_1", mark)
        self.assertEqual(len(self.compositor.windows()), 1)

    def test_3_a_window_closed_maximized_keeps_its_normal_size(self):
        self.close(self.program)
        record = self.read_state()
        self.assertTrue(record["maximized"])
        self.assertEqual((record["width"], record["height"]), DEFAULT_SIZE)
        # Once more from that record: maximized again, the normal size still the same.
        again = self.start_program("again")
        self.compositor.window_of(again)
        self.service.wait_for_load("/app", timeout=30, after=time.monotonic() - 0.5)
        self.close(again)
        record = self.read_state()
        self.assertTrue(record["maximized"])
        self.assertEqual((record["width"], record["height"]), DEFAULT_SIZE)


class WaylandScaleTest(WaylandTestCase):
    """A floating window on an output at scale 2, from a record saved at scale 1."""

    # 1200 x 700 units at scale 2: room for the window at its minimum and larger.
    compositor_options = {"width": 2400, "height": 1400, "scale": 2, "floating": True}
    saved = {"width": 1000, "height": 700, "x": 333, "y": 222, "prev_x": 111, "prev_y": 99}

    def test_a_size_the_window_could_not_take_stays_and_the_place_is_left_alone(self):
        self.write_state(self.saved)
        program = self.start_program("minimum", cleanup=self.addCleanup)
        view = self.compositor.window_of(program)
        # 1000 x 700 pixels are 500 x 350 units at scale 2, below the window's minimum.
        harness.wait_until(
            lambda: self.compositor.window_of(program)["window_rect"]["width"] == 720, 10,
            "the window at its minimum width")
        self.assertEqual(view["app_id"], APP_ID)
        self.close(program)
        record = self.read_state()
        self.assertEqual({key: record[key] for key in self.saved}, self.saved)
        self.assertFalse(record["maximized"])

    def test_a_size_the_user_chooses_is_kept(self):
        self.write_state(self.saved)
        program = self.start_program("resized", cleanup=self.addCleanup)
        harness.wait_until(
            lambda: self.compositor.window_of(program)["window_rect"]["width"] == 720, 10,
            "the window at its minimum width")
        result = self.compositor.swaymsg(f"[pid={program.process.pid}]", "resize", "set",
                                         "width", "900", "px", "height", "600", "px")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        harness.wait_until(
            lambda: self.compositor.window_of(program)["window_rect"]["width"] == 900, 10,
            "the window at the size the user gave it")
        time.sleep(0.3)
        self.close(program)
        record = self.read_state()
        self.assertEqual((record["width"], record["height"]), (1800, 1200))
        self.assertEqual((record["x"], record["y"], record["prev_x"], record["prev_y"]),
                         (333, 222, 111, 99))


if __name__ == "__main__":
    unittest.main()
