"""Downloads: only from the origins the window allows, into the user's download folder (as XDG's
user-dirs.dirs names it) under a safe name that never replaces a file, and announced through the
desktop notification service with an action that shows the folder."""

import json
import os
import time
import unittest
import urllib.parse

import harness
import notification_service

# The download folder as user-dirs.dirs names it; not there before the first download.
DOWNLOAD_DIR_NAME = "Saved files"

SERVICE_BLOB_SCRIPT = """
const blob = new Blob([%(body)s], {type: "text/plain"});
const link = document.createElement("a");
link.href = URL.createObjectURL(blob);
link.download = %(name)s;
document.body.append(link);
link.click();
"""


def write_user_dirs(folders):
    with open(os.path.join(folders.config, "user-dirs.dirs"), "w") as handle:
        handle.write(f'XDG_DOWNLOAD_DIR="$HOME/{DOWNLOAD_DIR_NAME}"\n')
    return os.path.join(folders.home, DOWNLOAD_DIR_NAME)


class DownloadTestCase(harness.ProgramTestCase):

    @classmethod
    def prepare_folders(cls, folders):
        cls.download_dir = write_user_dirs(folders)

    def files(self):
        """Every entry of the download folder (hidden and partial ones included)."""
        try:
            return sorted(os.listdir(self.download_dir))
        except FileNotFoundError:
            return []

    def read(self, name):
        with open(os.path.join(self.download_dir, name), encoding="utf-8") as handle:
            return handle.read()

    def read_written(self, name, expected, timeout=10):
        """The file's content once it is `expected`, or what it holds when the time is up: the
        engine may create the file under its final name before it writes the bytes."""
        try:
            harness.wait_until(lambda: self.read(name) == expected, timeout,
                               f"{name} to hold its bytes", 0.05)
        except AssertionError:
            pass
        return self.read(name)

    def wait_for_files(self, before, expected, timeout=20):
        """Waits until the files new since `before` are exactly `expected`: the engine's own
        temporary files (a ".wkdownload" beside the file, GIO's ".goutputstream-") come and go
        while it writes."""
        expected = sorted(expected)
        seen = []

        def settled():
            new = sorted(set(self.files()) - set(before))
            seen[:] = [new]
            return new == expected
        try:
            harness.wait_until(settled, timeout, f"{expected} in the download folder")
        except AssertionError:
            self.fail(f"the download folder gained {seen[0] if seen else []}, not {expected}")

    def download_from_service(self, name, body, **more):
        """The user clicks a link to an attachment of the service."""
        query = urllib.parse.urlencode({"name": name, "body": body, **more})
        self.click_link("/attachment?" + query)

    def click_link(self, href):
        """A real click on a link to `href`, laid over the page's top left corner."""
        self.service.value(self.page.page_id, f"""
            const link = document.createElement("a");
            link.id = "clicked-link";
            link.href = {json.dumps(href)};
            link.textContent = "download";
            link.style.cssText = "position:fixed;left:0;top:0;width:300px;height:120px;" +
                                 "z-index:2147483647;background:#fff;display:block";
            document.body.append(link);
            link.addEventListener("click", () => setTimeout(() => link.remove(), 0));
            return 1;""")
        self.program.click(60, 40)

    def download_without_gesture(self, name, body):
        """A script of the page starts a download on its own."""
        query = urllib.parse.urlencode({"name": name, "body": body})
        self.service.send(self.page.page_id,
                          f"location.href = {json.dumps('/attachment?' + query)};")


class DownloadsTest(DownloadTestCase):

    @classmethod
    def setUpClass(cls):
        cls.bus = notification_service.SessionBus(harness.tied_to_this_process).start()
        cls.addClassCleanup(cls.bus.stop)
        cls.program_env = {"DBUS_SESSION_BUS_ADDRESS": cls.bus.address}
        super().setUpClass()

    def setUp(self):
        self.go("/app")

    def wait_for_notice(self, before, timeout=15):
        def arrived():
            notices = self.bus.notices()
            return notices[before:] if len(notices) > before else None
        return harness.wait_until(arrived, timeout, "a desktop notice")

    def test_downloads_from_foreign_frames_or_without_a_site_are_refused(self):
        attachment = self.foreign.put(
            "/foreign-attachment", "not from the service\n", "application/octet-stream",
            headers=[("Content-Disposition", 'attachment; filename="foreign.txt"')])
        self.foreign.put("/moves-to-attachment", f"""<!DOCTYPE html><script>
            location.href = {json.dumps(attachment)};</script>""")
        self.foreign.put("/makes-blob", """<!DOCTYPE html><script>
            const link = document.createElement("a");
            link.href = URL.createObjectURL(new Blob(["made by a foreign frame"]));
            link.download = "foreign-blob.txt";
            document.documentElement.append(link);
            link.click();
            fetch("/blob-clicked");</script>""")
        frame = ("const frame = document.createElement('iframe');"
                 "frame.src = %s; document.body.append(frame);")
        # WebKitGTK 2.50 itself starts no download for the first case (a frame of another
        # origin than the page's, without a user gesture); the case keeps that promise checked
        # end to end. The blob case reaches the program's own refusal.
        cases = [
            ("a foreign frame that moves itself to an attachment",
             frame % json.dumps(self.foreign.url("/moves-to-attachment")),
             "/foreign-attachment"),
            ("a blob made in a foreign frame",
             frame % json.dumps(self.foreign.url("/makes-blob")), "/blob-clicked"),
        ]
        for name, script, requested in cases:
            with self.subTest(name):
                self.go("/app")
                before_files = self.files()
                before_notices = len(self.bus.notices())
                mark = time.monotonic()
                self.service.send(self.page.page_id, script)
                self.foreign.wait_for_request(requested, after=mark)
                time.sleep(2.0)
                self.assertEqual(self.files(), before_files)
                self.assertEqual(self.bus.notices()[before_notices:], [])

        with self.subTest("a data: link in a page of the service"):
            before_files = self.files()
            before_notices = len(self.bus.notices())
            self.service.value(self.page.page_id, """
                const link = document.createElement("a");
                link.href = "data:text/plain,no%20site%20made%20this";
                link.download = "data.txt";
                document.body.append(link);
                link.click();
                return 1;""")
            time.sleep(2.0)
            self.assertEqual(self.files(), before_files)
            self.assertEqual(self.bus.notices()[before_notices:], [])

    def test_service_attachments_land_under_safe_unique_names(self):
        before = self.files()
        self.download_from_service("..report:Q3.pdf", "first")
        self.wait_for_files(before, ["report_Q3.pdf"])
        self.assertEqual(self.read_written("report_Q3.pdf", "first"), "first")

        self.download_from_service("..report:Q3.pdf", "second")
        self.wait_for_files(before, ["report_Q3.pdf", "report_Q3 (1).pdf"])
        self.assertEqual(self.read_written("report_Q3 (1).pdf", "second"), "second")
        self.assertEqual(self.read("report_Q3.pdf"), "first")

    def test_a_failed_download_leaves_nothing_behind(self):
        before = self.files()
        before_notices = len(self.bus.notices())
        mark = time.monotonic()
        self.download_from_service("broken.bin", "part", cut="1")
        self.service.wait_for_request("/attachment", after=mark)
        time.sleep(3.0)
        self.assertEqual(self.files(), before)
        self.assertEqual(self.bus.notices()[before_notices:], [])

    def test_a_blob_made_by_the_service_page_lands(self):
        before = self.files()
        self.service.value(self.page.page_id, SERVICE_BLOB_SCRIPT % {
            "body": json.dumps("written in the page"), "name": json.dumps("notes.txt")}
            + "return 1;")
        self.wait_for_files(before, ["notes.txt"])
        self.assertEqual(self.read_written("notes.txt", "written in the page"),
                         "written in the page")

    def test_a_notice_names_the_file_and_its_action_shows_the_folder(self):
        before_notices = len(self.bus.notices())
        before_launches = len(self.folders.launches())
        self.download_from_service("announced.txt", "announced")
        [notice] = self.wait_for_notice(before_notices)
        self.assertEqual(notice["summary"], "Download complete")
        self.assertIn("announced.txt", notice["body"])
        self.assertIn(self.download_dir, notice["body"])
        self.assertEqual(notice["app_name"], "Corvelle")
        self.assertEqual(notice["actions"][0::2], ["show-folder"])
        self.assertEqual(notice["actions"][1::2], ["Show in folder"])
        self.assertEqual(self.folders.launches()[before_launches:], [])

        self.bus.invoke_action(notice["id"], "show-folder")
        launched = self.wait_for_launch(before_launches)
        # GIO hands a local folder to the handler as a path.
        self.assertEqual(launched, [self.download_dir])

        # Another key, or the id of no notice of the program's, opens nothing.
        self.bus.invoke_action(notice["id"], "default")
        self.bus.invoke_action(notice["id"] + 1000, "show-folder")
        time.sleep(1.0)
        self.assertEqual(len(self.folders.launches()), before_launches + 1)


class PlantedDownloadFilesTest(DownloadTestCase):
    """Links planted in the download folder at the engine's temporary names (a tarball unpacked
    there can hold them) write nowhere, and a download killed with the program leaves nothing
    that the next start does not remove."""

    BASHRC = "export PATH=/usr/bin\n"

    @classmethod
    def prepare_folders(cls, folders):
        super().prepare_folders(folders)
        os.makedirs(cls.download_dir)
        with open(os.path.join(folders.home, ".bashrc"), "w") as bashrc:
            bashrc.write(cls.BASHRC)
        os.symlink("../.bashrc", os.path.join(cls.download_dir, "README.txt.wkdownload"))
        os.symlink(os.path.join(folders.config, "autostart", "x.desktop"),
                   os.path.join(cls.download_dir, "x.desktop.wkdownload"))

    def test_links_at_the_engines_temporary_names_are_not_followed(self):
        self.go("/app")
        planted = self.files()
        for name, body in (("README.txt", "the real readme\n"), ("x.desktop", "[not run]\n")):
            with self.subTest(name):
                before = self.files()
                self.download_from_service(name, body)
                self.wait_for_files(before, [name])
                path = os.path.join(self.download_dir, name)
                self.assertTrue(os.path.isfile(path) and not os.path.islink(path))
                self.assertEqual(self.read_written(name, body), body)
        with open(os.path.join(self.folders.home, ".bashrc")) as bashrc:
            self.assertEqual(bashrc.read(), self.BASHRC)
        self.assertFalse(os.path.exists(os.path.join(self.folders.config, "autostart")))
        # The planted links stay as they were; nothing else is left.
        self.assertEqual(self.files(), sorted(planted + ["README.txt", "x.desktop"]))
        for link in ("README.txt.wkdownload", "x.desktop.wkdownload"):
            self.assertTrue(os.path.islink(os.path.join(self.download_dir, link)))

    def test_the_next_start_removes_what_a_download_killed_with_the_program_left(self):
        self.go("/app")
        before = self.files()
        mark = time.monotonic()
        # More than the engine reads before it judges the content.
        self.download_from_service("unfinished.bin", "the first part " * 200, hold="30")
        self.service.wait_for_request("/attachment", after=mark)
        harness.wait_until(lambda: set(self.files()) - set(before), 10,
                           "the download to be under way")
        self.assertFalse(any(name.startswith("unfinished") for name in self.files()))
        os.killpg(self.program.process.pid, 9)
        self.program.process.wait(timeout=10)
        left = sorted(set(self.files()) - set(before))
        self.assertTrue(left, "a killed download left nothing to clean")

        again = harness.Program(self.program.binary, self.display, self.folders,
                                log_name=f"{type(self).__module__}.after-kill")
        self.addCleanup(again.stop)
        again.start()
        again.window(timeout=30)
        harness.wait_until(lambda: self.files() == before, 10, "the leftovers to go")
        type(self).program = again


class DownloadsWithoutGestureTest(DownloadTestCase):
    """Downloads that no user gesture started are limited to three a minute; a click is not."""

    def test_a_page_cannot_save_file_after_file_on_its_own(self):
        self.go("/app")
        before = self.files()
        mark = time.monotonic()
        names = [f"auto-{index}.txt" for index in range(8)]
        # Frames of the page, each moved to an attachment of the service by script.
        self.service.send(self.page.page_id, "".join(
            f"""{{ const frame = document.createElement("iframe");
                  frame.src = {json.dumps("/attachment?" + urllib.parse.urlencode(
                      {"name": name, "body": name}))};
                  document.body.append(frame); }}""" for name in names))
        harness.wait_until(lambda: len([r for r in self.service.requests("/attachment")
                                        if r.time >= mark]) >= len(names), 20,
                           "every attachment to be asked for")
        time.sleep(2.0)
        landed = sorted(set(self.files()) - set(before))
        self.assertEqual(len(landed), 3, landed)
        self.assertTrue(set(landed) <= set(names), landed)

        # The page's own script, once more: refused as well.
        self.download_without_gesture("one-more.txt", "one more")
        time.sleep(2.0)
        self.assertEqual(sorted(set(self.files()) - set(before)), landed)

        # A click of the user's is not held back.
        self.download_from_service("clicked.txt", "clicked")
        self.wait_for_files(before, landed + ["clicked.txt"])


class DownloadsWithoutSessionBusTest(DownloadTestCase):
    """The harness's default: the session bus address leads nowhere."""

    def test_the_download_still_lands(self):
        self.go("/app")
        before = self.files()
        self.download_from_service("quiet.txt", "no bus")
        self.wait_for_files(before, ["quiet.txt"])
        self.assertEqual(self.read_written("quiet.txt", "no bus"), "no bus")
        time.sleep(1.0)
        self.assertTrue(self.program.running())


if __name__ == "__main__":
    unittest.main()
