"""The Windows installer under Wine, and the program it installs (the release build, in its test
configuration) on the sign-in path: a silent install lays out the program, its Start-menu
shortcut and its Add/Remove Programs entry; the installed program registers its link scheme for
its installed path, and a second start with a sign-in link hands the link to the running copy and
ends; an update run of the installer (the command line the program's updater gives it) replaces
the program and starts the new one with the forwarded arguments; the silent uninstaller removes
everything it installed.

The prefix has the WebView2 runtime's registration, so the installer takes its "runtime present"
branch; the stand-in runtime stands behind the real loader as in the other cases."""

import http.server
import os
import subprocess
import threading
import time
import unittest

import harness_win
from harness_win import SERVICE_ORIGIN, WEBVIEW2_CLIENT_KEY, wait_until

PRODUCT = "Corvelle"
IDENTIFIER = "com.corvelle.app"
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + IDENTIFIER
SCHEME_KEY = "HKCU\\Software\\Classes\\corvelle"
INSTALLED_FILES = ["WebView2Loader-LICENSE.txt", "WebView2Loader.dll", "corvelle.exe",
                   "install.log", "uninstall.exe"]
MARKER_PREFIX = b"corvelle.package-kind.v1"
NSIS_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                           "packaging", "win32", "corvelle.nsi")
# The updater's command line for the nsis installer in passive mode, for a program started with
# a sign-in link: the link holds "/", so it travels in quotes.
UPDATE_SWITCHES = "/P /UPDATE /R /ARGS"


def login_target(verifier):
    return f"{SERVICE_ORIGIN}/login?neon_auth_session_verifier={verifier}"


def package_kind_codes(data):
    """Every code that follows the package-kind prefix as a marker (three capitals, a NUL)."""
    codes = []
    start = data.find(MARKER_PREFIX)
    while start >= 0:
        code = data[start + len(MARKER_PREFIX):start + len(MARKER_PREFIX) + 4]
        if len(code) == 4 and code[3] == 0 and code[:3].isalpha() and code[:3].isupper():
            codes.append(code[:3].decode())
        start = data.find(MARKER_PREFIX, start + 1)
    return codes


class InstalledProgramCase(harness_win.WineTestCase):
    """A prefix with the runtime's registration, the test CA trusted and the service's fake on
    localhost:18443; every case starts without an install and installs what it needs."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.installer, cls.next_installer = harness_win.require_installers()
        cls.dist = os.path.dirname(cls.installer)
        cls.next_dist = os.path.dirname(cls.next_installer)
        result = cls.prefix.run("reg", "add", WEBVIEW2_CLIENT_KEY, "/v", "pv", "/d",
                                "120.0.0.0", "/f")
        if result.returncode != 0:
            raise AssertionError(f"could not register the WebView2 runtime: {result.stderr}")
        # The update check of the installed program reaches the service's fake and gets nothing.
        ca_folder = harness_win.require_test_ca()
        cls.prefix.trust_certificate(os.path.join(ca_folder, "ca.pem"))
        cls.service = harness_win.start_update_service(ca_folder)
        unittest.addModuleCleanup(cls.service.stop)
        cls.install_dir = (cls.prefix.windows_user_folder
                           + "\\AppData\\Local\\Programs\\" + PRODUCT)
        cls.installed_exe = cls.install_dir + "\\corvelle.exe"
        cls.host_install_dir = cls.prefix.host_path(cls.install_dir)
        cls.shortcut = cls.prefix.user_folder("AppData", "Roaming", "Microsoft", "Windows",
                                              "Start Menu", "Programs", PRODUCT + ".lnk")

    def setUp(self):
        super().setUp()
        # Programs the installer started are the tests' own too.
        self.addCleanup(self.prefix.end_processes, "corvelle.exe")
        # Every case starts from a user without an install: a reinstall goes to the folder an
        # earlier install recorded.
        self.uninstall()

    def uninstall(self):
        """Runs the uninstaller the Add/Remove Programs entry names, silently, if there is one,
        and waits until it has removed the folder, the entry and the link scheme (or 60 s)."""
        entry = self.prefix.registry(UNINSTALL_KEY)
        if entry is None:
            return
        folder = self.prefix.host_path(entry[""]["InstallLocation"][1])
        self.assertEqual(self.prefix.run_command_line(entry[""]["QuietUninstallString"][1]), 0)
        # The uninstaller runs on from a copy of itself in the temporary folder: its end shows
        # only in what it removes, and an install must not meet it still at work.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if (not os.path.exists(folder) and self.prefix.registry(UNINSTALL_KEY) is None
                    and self.prefix.registry(SCHEME_KEY) is None):
                return
            time.sleep(0.2)

    # ---- helpers ----

    def install(self, installer=None, *switches):
        result = self.prefix.run(installer or self.installer, "/S", *switches, timeout=180)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])

    def engine_env(self, engine):
        return {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": harness_win.windows_path(self.standin),
                "CORVELLE_STANDIN_DIR": harness_win.windows_path(engine.folder)}

    def new_engine(self):
        engine = harness_win.Engine()
        self.addCleanup(engine.remove)
        return engine

    def start_installed(self, *arguments, folder=None, extra_env=None):
        """Starts the installed program as the Start-menu entry does, by its Windows path."""
        self.runs += 1
        program = harness_win.WinProgram(
            (folder or self.install_dir) + "\\corvelle.exe", self.prefix, self.new_engine(),
            self.standin,
            log_name=f"{type(self).__name__}.{self._testMethodName}.{self.runs}",
            arguments=arguments, extra_env=extra_env)
        program.start()
        self.addCleanup(program.stop)
        program.window()
        return program

    def installed(self, name, folder=None):
        return os.path.join(self.prefix.host_path(folder) if folder else self.host_install_dir,
                            name)

    def read(self, path):
        with open(path, "rb") as handle:
            return handle.read()

    def only_program_process(self):
        processes = wait_until(lambda: self.prefix.processes("corvelle.exe"), 30,
                               "the program to run")
        # Give a stray second copy the time to appear.
        time.sleep(1)
        processes = self.prefix.processes("corvelle.exe")
        self.assertEqual(len(processes), 1, f"program processes: {processes}")



class InstallerTest(InstalledProgramCase):

    def test_a_silent_install_lays_out_the_program_its_shortcut_and_its_uninstall_entry(self):
        self.install()
        self.assertEqual(sorted(os.listdir(self.host_install_dir)), INSTALLED_FILES)
        for name in ("corvelle.exe", "WebView2Loader.dll", "WebView2Loader-LICENSE.txt"):
            with self.subTest(name):
                self.assertEqual(self.read(self.installed(name)),
                                 self.read(os.path.join(self.dist, name)))
        program = self.read(self.installed("corvelle.exe"))
        self.assertEqual(package_kind_codes(program), ["NSS"])
        with open(self.installed("install.log"), encoding="utf-8") as log:
            self.assertIn("WebView2 runtime: present, version 120.0.0.0", log.read())

        self.assertTrue(os.path.isfile(self.shortcut), "no Start-menu shortcut")
        # The shortcut's target is the installed program (a Unicode path in the link).
        self.assertIn(self.installed_exe.encode("utf-16-le"), self.read(self.shortcut))

        entry = self.prefix.registry(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no Add/Remove Programs entry")
        self.assertEqual(list(entry), [""])
        values = dict(entry[""])
        size = values.pop("EstimatedSize")
        self.assertEqual(values, {
            "DisplayName": ("sz", PRODUCT),
            "DisplayVersion": ("sz", harness_win.VERSION),
            "Publisher": ("sz", "corvelle"),
            "DisplayIcon": ("sz", self.installed_exe + ",0"),
            "UninstallString": ("sz", f'"{self.install_dir}\\uninstall.exe"'),
            "QuietUninstallString": ("sz", f'"{self.install_dir}\\uninstall.exe" /S'),
            "InstallLocation": ("sz", self.install_dir),
            "NoModify": ("dword", 1),
            "NoRepair": ("dword", 1),
        })
        # In KiB, as Add/Remove Programs reads it: the installed files, rounded.
        total = sum(os.path.getsize(self.installed(name)) for name in INSTALLED_FILES)
        self.assertEqual(size[0], "dword")
        self.assertLessEqual(abs(size[1] - total // 1024), len(INSTALLED_FILES) + 1, total)

    def test_the_installed_program_takes_a_sign_in_link_from_a_second_start(self):
        self.install()
        program = self.start_installed()
        self.start_page_loaded(program)
        before = program.engine.last_seq()
        verifier = "Ab3-x_Y9"
        second_engine = self.new_engine()
        second = self.prefix.run(self.installed_exe, f"corvelle://auth?verifier={verifier}",
                                 extra_env=self.engine_env(second_engine), timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr[-2000:])
        # The second start forwarded and ended without starting a web engine of its own.
        self.assertEqual(second_engine.events(), [])
        navigated = program.engine.wait_for("navigate", after=before)
        self.assertEqual(navigated["uri"], login_target(verifier))
        self.only_program_process()
        self.assertTrue(program.running())
        self.close(program)

    def test_the_installed_program_registers_its_link_scheme_for_its_installed_path(self):
        self.install()
        self.prefix.run("reg", "delete", SCHEME_KEY, "/f")
        program = self.start_installed()
        self.start_page_loaded(program)
        tree = wait_until(lambda: self.prefix.registry(SCHEME_KEY + "\\shell\\open\\command")
                          and self.prefix.registry(SCHEME_KEY), 30,
                          "the link scheme's registration")
        self.assertEqual(tree, {
            "": {"": ("sz", f"URL:{IDENTIFIER} protocol"), "URL Protocol": ("sz", "")},
            "DefaultIcon": {"": ("sz", self.installed_exe + ",0")},
            "shell": {},
            "shell\\open": {},
            "shell\\open\\command": {"": ("sz", f'"{self.installed_exe}" "%1"')},
        })
        self.close(program)

    def test_an_update_run_replaces_the_program_and_starts_it_with_the_forwarded_link(self):
        self.install()
        engine = self.new_engine()
        verifier = "x"
        # Exactly what the program's updater passes: the link quoted, since it holds "/".
        status = self.prefix.run_command_line(
            f'"{harness_win.windows_path(self.next_installer)}" {UPDATE_SWITCHES} '
            f'"corvelle://auth?verifier={verifier}"', extra_env=self.engine_env(engine),
            timeout=180)
        self.assertEqual(status, 0)
        self.assertEqual(self.read(self.installed("corvelle.exe")),
                         self.read(os.path.join(self.next_dist, "corvelle.exe")))
        self.assertEqual(self.prefix.registry(UNINSTALL_KEY)[""]["DisplayVersion"],
                         ("sz", "0.2.0"))
        # The new version runs, once, and has opened the sign-in page with the link's verifier.
        navigated = engine.wait_for("navigate", lambda event: "/login?" in event["uri"], 60)
        self.assertEqual(navigated["uri"], login_target(verifier))
        self.only_program_process()
        window = wait_until(lambda: self.display.xdotool(
            "search", "--onlyvisible", "--name", "^Corvelle").stdout.split(), 30,
            "the new version's window")
        self.assertEqual(self.display.xdotool("getwindowname", window[0]).stdout.strip(),
                         "Corvelle 0.2.0")
        harness_win.harness.request_window_close(self.display.name, int(window[0]))
        wait_until(lambda: not self.prefix.processes("corvelle.exe"), 30,
                   "the new version to end")

    def test_an_update_goes_to_the_installed_folder_once_the_running_program_has_ended(self):
        # Installed elsewhere than by default: the update finds the folder by the install's
        # record, whatever the command line says.
        folder = self.prefix.windows_user_folder + "\\Apps\\Corvelle here"
        # NSIS reads /D= only unquoted and last, spaces and all.
        status = self.prefix.run_command_line(
            f'"{harness_win.windows_path(self.installer)}" /S /D={folder}', timeout=180)
        self.assertEqual(status, 0)
        self.assertFalse(os.path.exists(self.host_install_dir))
        program = self.start_installed(folder=folder)
        self.start_page_loaded(program)
        started = time.monotonic()
        update = harness_win.subprocess.Popen(
            harness_win.harness.tied_to_this_process(
                ["wine", self.next_installer, "/S", "/UPDATE", f"/D={self.install_dir}"]),
            env=self.prefix.env(), cwd=self.prefix.root, stdin=harness_win.subprocess.DEVNULL,
            stdout=harness_win.subprocess.DEVNULL, stderr=harness_win.subprocess.DEVNULL)
        self.addCleanup(harness_win.harness._stop_process, update)
        time.sleep(3)
        # The running program's file cannot be replaced yet: the installer is still waiting.
        self.assertIsNone(update.poll(), "the installer did not wait for the program")
        self.assertEqual(self.read(self.installed("corvelle.exe", folder)),
                         self.read(os.path.join(self.dist, "corvelle.exe")))
        self.close(program)
        self.assertEqual(update.wait(timeout=60), 0)
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(self.read(self.installed("corvelle.exe", folder)),
                         self.read(os.path.join(self.next_dist, "corvelle.exe")))
        self.assertFalse(os.path.exists(self.host_install_dir), "the update went elsewhere")
        self.assertEqual(self.prefix.registry(UNINSTALL_KEY)[""]["InstallLocation"],
                         ("sz", folder))

    def test_without_the_runtime_the_download_runs_only_once_its_signature_verifies(self):
        # The installer's "runtime missing" branch, built to download from a local server that
        # serves an unsigned program in place of Microsoft's signed bootstrapper.
        served = []

        class Bootstrapper(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                served.append(self.path)
                with open(os.path.join(InstallerTest.dist, "corvelle-tool.exe"), "rb") as tool:
                    body = tool.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Bootstrapper)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        installer = os.path.join(self.prefix.root, "Corvelle-no-runtime-setup.exe")
        url = f"http://localhost:{server.server_address[1]}/MicrosoftEdgeWebview2Setup.exe"
        built = subprocess.run(
            ["makensis", "-V2", "-INPUTCHARSET", "UTF8", f"-DVERSION={harness_win.VERSION}",
             f"-DVERSION_NUMERIC={harness_win.VERSION}.0", f"-DDIST={self.dist}",
             f"-DOUTFILE={installer}", f"-DWEBVIEW2_BOOTSTRAPPER_URL={url}", NSIS_SCRIPT],
            capture_output=True, text=True, timeout=300)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        self.prefix.run("reg", "delete", WEBVIEW2_CLIENT_KEY, "/v", "pv", "/f")
        self.addCleanup(self.prefix.run, "reg", "add", WEBVIEW2_CLIENT_KEY, "/v", "pv", "/d",
                        "120.0.0.0", "/f")

        self.install(installer)
        self.assertEqual(served, ["/MicrosoftEdgeWebview2Setup.exe"])
        with open(self.installed("install.log"), encoding="utf-8") as log:
            lines = log.read().splitlines()
        self.assertIn("WebView2 runtime: missing; downloading Microsoft's installer", lines)
        refused = [line for line in lines if "signature did not verify" in line]
        self.assertEqual(len(refused), 1, lines)
        # TRUST_E_NOSIGNATURE: the check ran on the file and found it unsigned (a malformed call
        # would end in another error).
        self.assertIn("(0x800B0100); it was not run", refused[0])
        self.assertNotIn("WebView2 runtime: installing", lines)
        # The program is installed all the same.
        self.assertEqual(self.read(self.installed("corvelle.exe")),
                         self.read(os.path.join(self.dist, "corvelle.exe")))
        self.assertIsNotNone(self.prefix.registry(UNINSTALL_KEY))

    def test_the_silent_uninstaller_removes_what_was_installed_and_the_link_scheme(self):
        self.install()
        program = self.start_installed()
        wait_until(lambda: self.prefix.registry(SCHEME_KEY), 30, "the link scheme's registration")
        self.close(program)
        self.uninstall()
        self.assertFalse(os.path.exists(self.host_install_dir), "the install folder is left")
        self.assertFalse(os.path.exists(self.shortcut), "the Start-menu shortcut is left")
        self.assertIsNone(self.prefix.registry(UNINSTALL_KEY), "the uninstall entry is left")
        self.assertIsNone(self.prefix.registry(SCHEME_KEY), "the link scheme is left")


if __name__ == "__main__":
    unittest.main()
