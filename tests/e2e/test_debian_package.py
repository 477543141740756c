"""The Debian package as a user and the distribution's tools meet it: lintian finds no error,
its AppStream metadata validates, `apt-get install ./corvelle_VERSION_ARCH.deb` installs it, the
installed program starts from PATH and from its desktop entry with the entry's identity, takes
sign-in links through the installed entry, asks nothing of the update service, and
`apt-get remove` takes every file of it away again.

This module installs into the machine, so it is not among the ctest modules: scripts/test.sh
runs it with CORVELLE_DEB naming the package (scripts/build-deb.sh --from build/e2e, the test
build, so that the installed program talks to the fake service)."""

import configparser
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from test_single_instance import sign_in_link, wait_for_sign_in

PACKAGE = "corvelle"
DESKTOP_ID = "com.corvelle.app.desktop"
INSTALLED_ENTRY = "/usr/share/applications/" + DESKTOP_ID
INSTALLED_PROGRAM = "/usr/bin/corvelle"
# The size every build type's stripped executable keeps within.
EXECUTABLE_LIMIT = 2 * 1000 * 1000


def package_file():
    deb = os.environ.get("CORVELLE_DEB", "")
    if not os.path.isfile(deb):
        raise AssertionError(f"CORVELLE_DEB does not name a package: {deb!r} "
                             "(make it with scripts/build-deb.sh)")
    return os.path.abspath(deb)


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **options)


def package_paths(deb):
    """The files and links the package holds, as absolute paths."""
    tar = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True)
    files = []
    for line in tar.stdout.splitlines():
        name = line.split(None, 5)[5]
        if not line.startswith("d"):
            files.append("/" + os.path.normpath(name))
    return files


def is_installed():
    status = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE])
    return status.returncode == 0 and "install ok installed" in status.stdout


def apt_env():
    env = dict(os.environ)
    env["DEBIAN_FRONTEND"] = "noninteractive"
    return env


class PackageStep1Files(unittest.TestCase):
    """The package file itself."""

    @classmethod
    def setUpClass(cls):
        harness.require_tools("lintian", "appstreamcli", "dpkg-deb", "desktop-file-validate")
        cls.deb = package_file()
        cls.unpacked = tempfile.mkdtemp(prefix="corvelle-deb-")
        cls.addClassCleanup(shutil.rmtree, cls.unpacked, True)
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.unpacked], check=True)

    def test_lintian_reports_no_errors(self):
        result = run(["lintian", "--pedantic", "--info", self.deb])
        tags = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
        errors = [tag for tag in tags if tag.startswith("E:")]
        self.assertEqual(errors, [], result.stdout + result.stderr)
        # What lintian still says, for the log (README: "Debian package" lists the ones left).
        for tag in tags:
            print("lintian:", tag)

    def test_the_metadata_and_the_desktop_entry_validate(self):
        metainfo = os.path.join(self.unpacked, "usr/share/metainfo/com.corvelle.app.metainfo.xml")
        result = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        entry = os.path.join(self.unpacked, "usr/share/applications", DESKTOP_ID)
        result = run(["desktop-file-validate", entry])
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
        values = read_entry(entry)
        self.assertEqual(values["StartupWMClass"], "com.corvelle.app")
        self.assertEqual(values["MimeType"], "x-scheme-handler/corvelle;")
        self.assertEqual(values["StartupNotify"], "true")
        self.assertEqual(values["Icon"], "com.corvelle.app")

    def test_the_layout_icons_and_program(self):
        paths = package_paths(self.deb)
        for expected in (INSTALLED_PROGRAM, INSTALLED_ENTRY,
                         "/usr/share/metainfo/com.corvelle.app.metainfo.xml",
                         "/usr/share/man/man1/corvelle.1.gz",
                         "/usr/share/doc/corvelle/changelog.gz",
                         "/usr/share/doc/corvelle/copyright",
                         "/usr/share/icons/hicolor/scalable/apps/com.corvelle.app.svg"):
            self.assertIn(expected, paths)
        for size in (16, 24, 32, 48, 64, 128, 256, 512):
            icon = os.path.join(self.unpacked,
                                f"usr/share/icons/hicolor/{size}x{size}/apps/com.corvelle.app.png")
            with open(icon, "rb") as png:
                header = png.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(header[16:20], "big"),
                              int.from_bytes(header[20:24], "big")), (size, size))
        program = os.path.join(self.unpacked, INSTALLED_PROGRAM.lstrip("/"))
        sections = run(["readelf", "-S", "-W", program]).stdout
        self.assertNotIn(".debug_info", sections)
        self.assertNotIn(".symtab", sections)
        self.assertLessEqual(os.path.getsize(program), EXECUTABLE_LIMIT)
        with open(program, "rb") as file:
            data = file.read()
        # Marked as installed from a Debian package, once.
        self.assertEqual(data.count(b"corvelle.package-kind.v1DEB\x00"), 1)
        self.assertEqual(data.count(b"corvelle.package-kind.v1BIN\x00"), 0)


def read_entry(path):
    entry = configparser.ConfigParser(interpolation=None, strict=False)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    return entry["Desktop Entry"]


class PackageStep2Installed(harness.ProgramTestCase):
    """Installed with apt-get, then started from PATH (the class's run) and from its entry."""

    window_manager = True

    @classmethod
    def setUpClass(cls):
        harness.require_tools("apt-get", "dpkg-query", "gio", "xdg-open", "xprop")
        deb = package_file()
        if is_installed():
            run(["apt-get", "remove", "-y", PACKAGE], env=apt_env())
        result = run(["apt-get", "install", "-y", "--no-install-recommends", deb], env=apt_env())
        if result.returncode != 0:
            raise AssertionError("apt-get install failed:\n" + result.stdout + result.stderr)
        # Started by name, as from a terminal.
        found = shutil.which("corvelle")
        if found != INSTALLED_PROGRAM:
            raise AssertionError(f"corvelle on PATH is {found!r}, not the installed program")
        os.environ["CORVELLE_BINARY"] = found
        super().setUpClass()

    def test_1_it_registers_through_the_installed_entry(self):
        self.assertFalse(os.path.exists(os.path.join(self.folders.data, "applications",
                                                     DESKTOP_ID)))
        self.assertFalse(os.path.exists(os.path.join(self.folders.data, "icons")))
        with open(os.path.join(self.folders.config, "mimeapps.list"), encoding="utf-8") as file:
            self.assertIn(f"x-scheme-handler/corvelle={DESKTOP_ID}", file.read().splitlines())
        env = self.program.env()
        result = run(["gio", "mime", "x-scheme-handler/corvelle"], env=env)
        self.assertIn(f": {DESKTOP_ID}", result.stdout.splitlines()[0])

    def test_2_a_sign_in_link_goes_through_the_installed_entry_into_the_window(self):
        env = self.program.env()
        env.pop("XDG_CURRENT_DESKTOP", None)
        mark = time.monotonic()
        result = run(["xdg-open", sign_in_link("Installed_1")], env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        wait_for_sign_in(self.service, "Installed_1", mark)

    def test_3_it_leaves_updates_to_the_package_manager(self):
        # An unpackaged copy asks the update service as soon as its window is open.
        time.sleep(max(0.0, self.started_at + 8 - time.monotonic()))
        asked = [request.path for request in self.service.requests()
                 if request.path.startswith("/updates/")]
        self.assertEqual(asked, [])

    def test_4_the_window_carries_the_entrys_identity(self):
        window = self.program.window()
        wm_class = self.display.run_x_tool(["xprop", "-id", window, "WM_CLASS"])
        self.assertIn('"com.corvelle.app", "com.corvelle.app"', wm_class)
        icon = self.display.run_x_tool(["xprop", "-id", window, "-notype", "_NET_WM_ICON"])
        self.assertIn("_NET_WM_ICON", icon)
        self.assertNotIn("not found", icon)

    def test_5_it_starts_from_its_desktop_entry(self):
        self.program.request_close()
        self.assertEqual(self.program.wait_exit(timeout=20), 0)
        env = self.program.env()
        mark = time.monotonic()
        # The program it starts keeps gio's output; nothing waits for that to end.
        result = subprocess.run(["gio", "launch", INSTALLED_ENTRY], env=env, timeout=60,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0)
        self.service.wait_for_load("/app", timeout=30, after=mark)

        def window():
            ids = self.display.xdotool("search", "--onlyvisible", "--name", "^Corvelle").stdout
            return ids.split()[0] if ids.split() else None
        window_id = harness.wait_until(window, 20, "the window of the started entry")
        pid = int(self.display.xdotool("getwindowpid", window_id).stdout)
        self.assertEqual(os.path.realpath(f"/proc/{pid}/exe"), INSTALLED_PROGRAM)
        harness.request_window_close(self.display.name, int(window_id))
        harness.wait_until(lambda: not os.path.exists(f"/proc/{pid}/exe"), 20,
                           "the program started from its entry to end")


class PackageStep3Removed(unittest.TestCase):

    def test_apt_get_remove_takes_every_file_away(self):
        deb = package_file()
        self.assertTrue(is_installed(), "the package was not installed by the step before")
        result = run(["apt-get", "remove", "-y", PACKAGE], env=apt_env())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertFalse(is_installed())
        left = [path for path in package_paths(deb) if os.path.lexists(path)]
        self.assertEqual(left, [])
        self.assertIsNone(shutil.which("corvelle"))


if __name__ == "__main__":
    unittest.main()
