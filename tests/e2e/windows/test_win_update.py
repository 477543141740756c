"""Automatic updates on Windows under Wine, from outside the program: the installed release build
(0.1.2, test configuration) asks https://localhost:18443/updates/desktop.json for a newer
release, downloads the signed 0.2.0 installer, checks its signature, starts it with the updater's
command line and ends with status 0; the installer replaces the program and starts 0.2.0 with
the arguments the old program was started with. Refused releases (a package changed after
signing, a signature by another key, a ZIP archive with an entry that climbs out of its folder)
start nothing, leave nothing in the temporary folder, and the program goes on.

The prefix trusts the test CA in its CurrentUser Root store. What the program starts is read
from Wine's own process trace (WINEDEBUG=+process on the program under test): the command line
that ShellExecuteW hands to the system, byte for byte."""

import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import zipfile

import harness_win
from harness_win import SERVICE_ORIGIN, wait_until
from test_win_install import UNINSTALL_KEY, InstalledProgramCase, login_target

NEXT_VERSION = "0.2.0"
PLATFORM_KEY = "windows-x86_64-nsis"
PACKAGE_NAME = f"Corvelle-{NEXT_VERSION}-setup.exe"
INSTALLER_NAME = f"Corvelle-{NEXT_VERSION}-installer.exe"
UPDATER_FOLDER = re.compile(r"^Corvelle-(.+)-updater-[A-Za-z0-9]{6}$")
# How long a refused release gets to show any effect once its download has been served: there
# is no event that marks "nothing happened", so absence is judged after this much quiet.
QUIET_SECONDS = 4.0
# Wine's trace of every process start: the application and the command line as given.
CREATE_PROCESS = re.compile(r'trace:process:CreateProcessInternalW app (L"(?:[^"\\]|\\.)*"|\(null\)) '
                            r'cmdline (L"(?:[^"\\]|\\.)*"|\(null\))')


def header(headers, name):
    return next((value for key, value in headers.items() if key.lower() == name.lower()), None)


def require_secret_key():
    key = os.environ.get("CORVELLE_E2E_UPDATE_SECRET_KEY", "")
    if not key or not os.path.isfile(key):
        raise AssertionError(f"CORVELLE_E2E_UPDATE_SECRET_KEY names no minisign secret key: "
                             f"{key!r} (scripts/test-windows.sh makes it with "
                             "tests/e2e/make-test-update-key.sh)")
    return key


def sign(secret_key, path, version=NEXT_VERSION):
    """The manifest's signature for the file at `path`: base64 of the .minisig file that Debian's
    minisign writes (prehashed), its trusted comment naming the version as a release's does."""
    signature = path + ".minisig"
    comment = f"timestamp:{int(time.monotonic())}\tfile:{os.path.basename(path)}\tversion:{version}"
    subprocess.run(["minisign", "-S", "-H", "-s", secret_key, "-m", path, "-x", signature,
                    "-t", comment], check=True, capture_output=True, timeout=60)
    with open(signature, "rb") as handle:
        text = handle.read()
    os.remove(signature)
    return base64.b64encode(text).decode()


def throwaway_key(folder):
    """A minisign key pair made for one test and never used again: (secret key path)."""
    secret = os.path.join(folder, "other.key")
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(folder, "other.pub"), "-s",
                    secret], check=True, capture_output=True, timeout=60)
    return secret


def unescape_trace(text):
    """A string as Wine's trace writes it (L"..." with C escapes) back to its characters."""
    if text == "(null)":
        return None
    body = text[2:-1]
    return re.sub(r"\\(x[0-9a-fA-F]{4}|.)",
                  lambda match: (chr(int(match.group(1)[1:], 16))
                                 if match.group(1).startswith("x") and len(match.group(1)) == 5
                                 else {"n": "\n", "r": "\r", "t": "\t"}.get(match.group(1),
                                                                             match.group(1))),
                  body)


def process_starts(log_path):
    """Every (application, command line) that the traced processes started, in order."""
    with open(log_path, encoding="utf-8", errors="replace") as handle:
        text = handle.read()
    # No start at all must mean that nothing was started, not that nothing was traced.
    if "trace:process:" not in text:
        raise AssertionError(f"{log_path} holds no process trace (WINEDEBUG=+process)")
    return [(unescape_trace(app), unescape_trace(cmdline))
            for app, cmdline in CREATE_PROCESS.findall(text)]


class UpdateTest(InstalledProgramCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.secret_key = require_secret_key()
        result = cls.prefix.run("cmd", "/c", "echo %TEMP%", timeout=60)
        # The user's temporary folder, where the program puts an update's installer.
        cls.temp_windows = result.stdout.decode().strip()
        cls.temp_folder = cls.prefix.host_path(cls.temp_windows)

    def setUp(self):
        super().setUp()
        self.publish_folder = tempfile.mkdtemp(prefix="corvelle-e2e-release-")
        self.addCleanup(shutil.rmtree, self.publish_folder, True)
        self.service.update_folder = self.publish_folder
        self.addCleanup(setattr, self.service, "update_folder", None)
        self.clear_update_folders()
        self.addCleanup(self.clear_update_folders)

    # ---- helpers ----

    def clear_update_folders(self):
        for name in self.update_folders():
            shutil.rmtree(os.path.join(self.temp_folder, name), ignore_errors=True)

    def update_folders(self):
        try:
            return sorted(name for name in os.listdir(self.temp_folder)
                          if UPDATER_FOLDER.match(name))
        except FileNotFoundError:
            return []

    def publish(self, package, signature, name=PACKAGE_NAME):
        """Serves `package` (bytes) under /updates/NAME and a manifest announcing 0.2.0 for this
        platform with `signature`."""
        with open(os.path.join(self.publish_folder, name), "wb") as handle:
            handle.write(package)
        manifest = {
            "version": NEXT_VERSION,
            "notes": "Faster start.",
            "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {PLATFORM_KEY: {"url": f"{SERVICE_ORIGIN}/updates/{name}",
                                         "signature": signature}},
        }
        with open(os.path.join(self.publish_folder, "desktop.json"), "w") as handle:
            json.dump(manifest, handle)

    def signed(self, data, name=PACKAGE_NAME, secret_key=None):
        """`data` written to a scratch file and signed there; returns the signature."""
        path = os.path.join(self.publish_folder, "to-sign-" + name)
        with open(path, "wb") as handle:
            handle.write(data)
        try:
            return sign(secret_key or self.secret_key, path)
        finally:
            os.remove(path)

    def next_installer_bytes(self):
        with open(self.next_installer, "rb") as handle:
            return handle.read()

    # ---- the update ----

    def test_a_signed_release_is_installed_through_its_installer_and_started_again(self):
        self.install()
        package = self.next_installer_bytes()
        self.publish(package, self.signed(package))
        verifier = "update-e2e"
        started_at = time.monotonic()
        program = self.start_installed(f"corvelle://auth?verifier={verifier}",
                                       extra_env={"WINEDEBUG": "+process"})

        # The old program downloads, verifies, starts the installer and ends with status 0.
        self.assertEqual(program.wait_exit(timeout=120), 0, program.log_tail())
        # The page it showed last ran its unload handlers before the process ended, without a
        # question.
        shown = [event["uri"] for event in program.engine.events("navigation_completed")
                 if event["uri"] != "about:blank"]
        self.assertTrue(shown)
        self.assertIn(shown[-1], [event["uri"] for event in program.engine.events("page_unloaded")])
        self.assertEqual(program.engine.events("beforeunload"), [])
        check = self.service.wait_for_request("/updates/desktop.json", after=started_at)
        self.assertEqual(header(check.headers, "Accept"), "application/json")
        self.assertEqual(header(check.headers, "User-Agent"),
                         f"corvelle-updater/{harness_win.VERSION}")
        download = self.service.wait_for_request(f"/updates/{PACKAGE_NAME}", after=started_at)
        self.assertEqual(header(download.headers, "Accept"),
                         "application/octet-stream")

        # Exactly one program started: the installer in its own new folder in the user's
        # temporary folder, with the updater's command line for a passive NSIS install.
        installers = [(app, line) for app, line in process_starts(program.stderr_path)
                      if line and INSTALLER_NAME in line]
        self.assertEqual(len(installers), 1, process_starts(program.stderr_path))
        folders = self.update_folders()
        self.assertEqual(len(folders), 1, folders)
        self.assertEqual(UPDATER_FOLDER.match(folders[0]).group(1), NEXT_VERSION)
        installer_path = f"{self.temp_windows}\\{folders[0]}\\{INSTALLER_NAME}"
        self.assertEqual(installers[0][1],
                         f'"{installer_path}" /P /UPDATE /R /ARGS '
                         f'"corvelle://auth?verifier={verifier}"')
        # The installer file stays for the installer: the package, byte for byte.
        with open(os.path.join(self.temp_folder, folders[0], INSTALLER_NAME), "rb") as handle:
            self.assertEqual(handle.read(), package)

        # The installer replaces the program and starts 0.2.0, alone, with the forwarded link.
        next_exe = os.path.join(os.path.dirname(self.next_installer), "corvelle.exe")
        with open(next_exe, "rb") as handle:
            next_program = handle.read()
        wait_until(lambda: self.read(self.installed("corvelle.exe")) == next_program, 120,
                   "the installer to replace the program")
        wait_until(lambda: self.prefix.registry(UNINSTALL_KEY)[""]["DisplayVersion"]
                   == ("sz", NEXT_VERSION), 60, "the uninstall entry to name 0.2.0")
        window = wait_until(lambda: [
            id for id in self.display.xdotool("search", "--onlyvisible", "--name",
                                              "^Corvelle").stdout.split()
            if self.display.xdotool("getwindowname", id).stdout.strip()
            == f"Corvelle {NEXT_VERSION}"], 60, "the new version's window")
        logins = wait_until(lambda: [
            event for event in program.engine.events("navigate")
            if event["uri"] == login_target(verifier)][1:], 60,
            "the new version to open the sign-in page with the forwarded link")
        self.assertEqual(len(logins), 1)
        self.only_program_process()
        # 0.2.0 asks the endpoint too, and stays: the release is not newer than itself.
        harness_win.harness.request_window_close(self.display.name, int(window[0]))
        wait_until(lambda: not self.prefix.processes("corvelle.exe"), 30,
                   "the new version to end")

    def test_a_failed_installer_start_gives_the_window_back_and_keeps_the_instance(self):
        # A signed release that Windows cannot start as a program: the start fails after the
        # window was hidden for the installer.
        package = b"MZ" + b"\0" * 62 + b"this is no program " * 200
        self.publish(package, self.signed(package))
        program = self.run_dist_program()
        window = program.window()
        self.service.wait_for_request(f"/updates/{PACKAGE_NAME}", timeout=60,
                                      after=program.started_at)
        wait_until(lambda: [line for _, line in process_starts(program.stderr_path)
                            if line and INSTALLER_NAME in line], 30, "the installer's start")
        # The window comes back as it was, and the program goes on.
        wait_until(lambda: str(window) in self.display.xdotool(
            "search", "--onlyvisible", "--name", "^Corvelle").stdout.split(), 20,
            "the window to be shown again")
        time.sleep(1.0)
        self.assertTrue(program.running(), program.log_tail())
        self.assertEqual(self.update_folders(), [])
        # It still holds the instance: a second start hands its arguments over and ends.
        second = harness_win.WinProgram(os.path.join(self.dist, "corvelle.exe"), self.prefix,
                                        log_name=f"{self._testMethodName}.second",
                                        arguments=["corvelle://auth?verifier=again"])
        second.start()
        self.addCleanup(second.stop)
        self.assertEqual(second.wait_exit(timeout=60), 0, second.log_tail())
        self.assertTrue(program.running())
        program.engine.wait_for("navigate", lambda event: event["uri"] == login_target("again"),
                                timeout=30)
        self.close(program)

    # ---- refusals ----

    def run_dist_program(self):
        """The release build as it is laid out for the installer (not installed), run with
        Wine's process trace."""
        dist_program = os.path.join(self.dist, "corvelle.exe")
        started_at = time.monotonic()
        self.runs += 1
        program = harness_win.WinProgram(
            dist_program, self.prefix, self.new_engine(), self.standin,
            log_name=f"{type(self).__name__}.{self._testMethodName}.{self.runs}",
            extra_env={"WINEDEBUG": "+process"})
        program.started_at = started_at
        program.start()
        self.addCleanup(program.stop)
        return program

    def refused(self, package, signature, name=PACKAGE_NAME):
        """Serves a release that must be refused and runs the program (the release build as it
        is laid out for the installer, not installed) against it: nothing is started, nothing is
        left in the temporary folder, and the program keeps running until it is closed."""
        self.publish(package, signature, name)
        program = self.run_dist_program()
        program.window()
        self.service.wait_for_request(f"/updates/{name}", timeout=60, after=program.started_at)
        time.sleep(QUIET_SECONDS)
        self.assertTrue(program.running(), program.log_tail())
        self.assertEqual(process_starts(program.stderr_path), [])
        self.assertEqual(self.update_folders(), [])
        self.assertEqual(len(self.prefix.processes("corvelle.exe")), 1)
        self.close(program)
        return program

    def test_a_package_changed_after_signing_is_refused(self):
        package = self.next_installer_bytes()
        signature = self.signed(package)
        tampered = bytearray(package)
        tampered[len(tampered) // 2] ^= 0x01
        self.refused(bytes(tampered), signature)

    def test_a_release_signed_with_another_key_is_refused(self):
        package = self.next_installer_bytes()
        other = throwaway_key(self.publish_folder)
        self.refused(package, self.signed(package, secret_key=other))

    def test_an_archive_with_an_entry_outside_its_folder_is_refused(self):
        archive = os.path.join(self.publish_folder, "release.zip")
        with zipfile.ZipFile(archive, "w") as bundle:
            bundle.writestr("Corvelle-setup.exe", self.next_installer_bytes())
            bundle.writestr("../escaped.exe", b"MZ escaped")
        with open(archive, "rb") as handle:
            package = handle.read()
        os.remove(archive)
        self.refused(package, self.signed(package, "release.zip"), "release.zip")
        # Nothing was written beside the temporary folder either.
        self.assertFalse(os.path.exists(os.path.join(self.temp_folder, "escaped.exe")))
        parent = os.path.dirname(self.temp_folder)
        self.assertFalse(os.path.exists(os.path.join(parent, "escaped.exe")))


if __name__ == "__main__":
    import unittest
    unittest.main()
