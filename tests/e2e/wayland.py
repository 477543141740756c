"""A headless Wayland session for the end-to-end tests: sway with its headless backend and the
pixman renderer (no GPU, no input devices), one output of a given size and scale, and the
program as a native Wayland client (GDK_BACKEND=wayland, no DISPLAY). Windows are found and
closed through sway's IPC (`swaymsg`): the close is the compositor's xdg_toplevel close, as when
the user closes the window.

sway refuses to run as root, so it runs as the unprivileged user "nobody" in a runtime folder of
its own; the program (the tests run as root) reaches it through WAYLAND_DISPLAY as a full path."""

import glob
import json
import os
import shutil
import subprocess
import tempfile
import time

import harness

NOBODY = 65534


class Compositor:
    """sway on a headless output; `floating` keeps windows at the size they ask for, otherwise
    they are tiled, which sway tells the client as the maximized state."""

    def __init__(self, width=1600, height=1000, scale=1, floating=False, log_name="sway"):
        self.width = width
        self.height = height
        self.scale = scale
        self.floating = floating
        self.log_path = os.path.join(harness.artifacts_dir(), f"{log_name}.log")
        self._root = None
        self._runtime = None
        self._process = None
        self.wayland_display = None
        self.ipc_socket = None

    def start(self):
        harness.require_tools("sway", "swaymsg", "setpriv")
        self._root = tempfile.mkdtemp(prefix="corvelle-e2e-sway-")
        os.chmod(self._root, 0o755)
        self._runtime = os.path.join(self._root, "runtime")
        os.mkdir(self._runtime, 0o700)
        os.chown(self._runtime, NOBODY, NOBODY)
        config = os.path.join(self._root, "config")
        with open(config, "w") as file:
            file.write(f"output HEADLESS-1 resolution {self.width}x{self.height} "
                       f"scale {self.scale}\n"
                       "xwayland disable\n"
                       "default_border none\n")
            if self.floating:
                file.write('for_window [app_id=".*"] floating enable\n')
        os.chmod(config, 0o644)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self._runtime,
               "XDG_RUNTIME_DIR": self._runtime, "WLR_BACKENDS": "headless",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        log = open(self.log_path, "wb")
        try:
            self._process = subprocess.Popen(
                ["setpriv", "--pdeathsig", "KILL", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                 "--clear-groups", "--", "sway", "-c", config],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True)
        finally:
            log.close()
        harness.wait_until(self._ready, 15, "sway to offer its sockets", 0.05)
        return self

    def _ready(self):
        if self._process.poll() is not None:
            raise AssertionError(f"sway ended with status {self._process.returncode}; see "
                                 f"{self.log_path}")
        ipc = glob.glob(os.path.join(self._runtime, "sway-ipc.*.sock"))
        sockets = [path for path in glob.glob(os.path.join(self._runtime, "wayland-*"))
                   if not path.endswith(".lock")]
        if not ipc or not sockets:
            return False
        self.ipc_socket = ipc[0]
        self.wayland_display = sockets[0]
        return self.swaymsg("-t", "get_outputs").returncode == 0

    def env(self):
        """What a Wayland client of this compositor needs (Program puts it over its defaults)."""
        return {"WAYLAND_DISPLAY": self.wayland_display, "GDK_BACKEND": "wayland"}

    def swaymsg(self, *arguments):
        return subprocess.run(["swaymsg", "-s", self.ipc_socket, *arguments],
                              capture_output=True, text=True, timeout=20)

    def windows(self, pid=None):
        """The views sway shows (optionally only those of process `pid`), as its tree has them."""
        result = self.swaymsg("-t", "get_tree", "-r")
        if result.returncode != 0:
            raise AssertionError(f"swaymsg get_tree failed: {result.stderr}")
        found = []

        def walk(node):
            if node.get("pid") and node.get("type") in ("con", "floating_con"):
                if pid is None or node["pid"] == pid:
                    found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(result.stdout))
        return found

    def window_of(self, program, timeout=20):
        def find():
            if not program.running():
                raise AssertionError(f"corvelle ended with status {program.process.returncode} "
                                     f"before showing a window; log: {program.log_tail()}")
            views = self.windows(program.process.pid)
            return views[0] if views else None
        return harness.wait_until(find, timeout, "the program's Wayland window", 0.1)

    def close(self, program):
        """The compositor's close of the program's window (xdg_toplevel.close)."""
        result = self.swaymsg(f"[pid={program.process.pid}]", "kill")
        if result.returncode != 0:
            raise AssertionError(f"swaymsg kill failed: {result.stdout} {result.stderr}")

    def stop(self):
        harness._stop_process(self._process)
        self._process = None
        if self._root is not None:
            shutil.rmtree(self._root, ignore_errors=True)
            self._root = None
