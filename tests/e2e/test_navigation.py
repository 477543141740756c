"""The window stays on the service's origin and the built-in page; every other destination is
refused in the window and handed, as the parser serialised it, to the system's handler."""

import json
import subprocess
import threading
import time
import unittest

import fake_service
import harness

ORIGIN = harness.SERVICE_ORIGIN
SERVICE = f"{harness.SERVICE_HOST}:{harness.SERVICE_PORT}"
# Another host name for the machine the fake service runs on.
ELSEWHERE_HERE = f"{'127.0.0.1' if harness.SERVICE_HOST == 'localhost' else 'localhost'}:" \
                 f"{harness.SERVICE_PORT}"

# Clicks on the /targets page that must leave the window where it is and reach the handler.
REFUSED_CLICKS = [
    ("other-host-served-here", f"https://{ELSEWHERE_HERE}/never-requested"),
    ("other-host", "https://elsewhere.invalid/x"),
    ("service-over-http", f"http://{SERVICE}/app"),
    ("mixed-case-default-port", "https://elsewhere.invalid/"),
    ("mailto", "mailto:someone@example.com"),
    ("tel", "tel:+15551234567"),
    ("blank-other-host", "https://elsewhere.invalid/blank"),
    ("window-open-other-host", "https://elsewhere.invalid/popup"),
]

# Navigations that a page starts by script, without a user gesture.
REFUSED_SCRIPTS = [
    ("script to another host", "location.href = 'https://elsewhere.invalid/script';",
     "https://elsewhere.invalid/script"),
    ("script to another host served here",
     f"location.href = 'https://{ELSEWHERE_HERE}/never-requested?by=script';",
     f"https://{ELSEWHERE_HERE}/never-requested?by=script"),
    ("redirect from the service to another host", "location.href = '/redirect-away';",
     "https://elsewhere.invalid/"),
    ("form POST to another host",
     "const form = document.createElement('form');"
     "form.method = 'post'; form.action = 'https://elsewhere.invalid/submit';"
     "const field = document.createElement('input');"
     "field.name = 'secret'; field.value = 'kept-in-the-page'; form.append(field);"
     "document.body.append(form); form.submit();",
     "https://elsewhere.invalid/submit"),
]

# Refused addresses that would reach the fake service if the engine requested them.
NEVER_REQUESTED = [
    ("a link to another host", "click", "other-host-served-here",
     f"https://{ELSEWHERE_HERE}/never-requested"),
    ("a link to the service over http", "click", "service-over-http", f"http://{SERVICE}/app"),
]


class NavigationGateTest(harness.ProgramTestCase):

    def setUp(self):
        # Every test starts from a fresh /targets page.
        self.go("/targets")

    def click_target(self, key):
        index = fake_service.target_index(self.service.targets, key)
        self.program.click(300, index * fake_service.BLOCK + fake_service.BLOCK // 2)

    def assert_refused_and_handed_over(self, expected, act):
        """`act` leads to `expected` being refused: the address reaches the system's handler
        once, and the window keeps its page."""
        before = len(self.folders.launches())
        on = self.page
        act()
        self.wait_for_launch(before)
        self.assert_still_on(on)
        self.assertEqual(self.folders.launches()[before:], [expected])

    def test_off_list_clicks_stay_in_the_window_and_reach_the_system_handler(self):
        for key, expected in REFUSED_CLICKS:
            with self.subTest(key):
                self.assert_refused_and_handed_over(expected, lambda: self.click_target(key))

    def test_off_list_script_navigations_are_refused_too(self):
        for name, script, expected in REFUSED_SCRIPTS:
            with self.subTest(name):
                self.assert_refused_and_handed_over(
                    expected, lambda: self.service.send(self.page.page_id, script))

    def test_a_refused_redirect_was_requested_from_the_service(self):
        mark = time.monotonic()
        self.assert_refused_and_handed_over(
            "https://elsewhere.invalid/",
            lambda: self.service.send(self.page.page_id, "location.href = '/redirect-away';"))
        self.assertTrue(self.service.wait_for_request("/redirect-away", after=mark))

    # Links the user follows are judged before anything is sent. (Navigations a page starts by
    # itself are judged when the main frame's response arrives, since only then does the engine
    # say which frame they are for; they are never shown either, see the cases above.)
    def test_refused_links_are_never_requested(self):
        for name, kind, what, expected in NEVER_REQUESTED:
            with self.subTest(name):
                before = len(self.folders.launches())
                mark = time.monotonic()
                if kind == "click":
                    self.click_target(what)
                else:
                    self.service.send(self.page.page_id, what)
                self.wait_for_launch(before)
                time.sleep(1.0)
                self.assertEqual(self.folders.launches()[before:], [expected])
                requested = [request for request in self.service.requests()
                             if request.time >= mark]
                self.assertEqual(requested, [], "a refused address was requested")
                connections = [failure for failure in self.service.handshake_failures()
                               if failure[0] >= mark]
                self.assertEqual(connections, [], "a refused address was connected to")

    # Addresses that stay inside the engine (about:blank, data:) are what frames inside a page are
    # made of; the shell does not report them, so they never reach the system's handler.
    def test_engine_internal_addresses_are_not_handed_over(self):
        before = len(self.folders.launches())
        frames = self.go("/targets")
        self.service.send(frames.page_id,
                          "var f = document.createElement('iframe'); document.body.appendChild(f);"
                          "f.src = 'about:blank';")
        time.sleep(1.5)
        self.assertEqual(self.folders.launches()[before:], [])

    def test_meta_refresh_to_another_host_is_refused(self):
        before = len(self.folders.launches())
        refreshing = self.go("/meta-refresh-away")
        self.wait_for_launch(before)
        self.assert_still_on(refreshing)
        self.assertEqual(self.folders.launches()[before:], ["https://elsewhere.invalid/refreshed"])

    def test_allowed_destinations_load_in_the_window(self):
        cases = [
            ("a link to a page of the service", lambda: self.click_target("allowed-link"),
             "/other", f"{ORIGIN}/other?via=link"),
            ("a redirect within the service",
             lambda: self.service.send(self.page.page_id, "location.href = '/redirect-other';"),
             "/other", f"{ORIGIN}/other?via=redirect"),
        ]
        for name, act, path, href in cases:
            with self.subTest(name):
                self.go("/targets")
                before = len(self.folders.launches())
                mark = time.monotonic()
                act()
                load = self.arrived(path, mark)
                self.assertEqual(load.href, href)
                time.sleep(0.5)
                self.assertEqual(self.folders.launches()[before:], [])

    # What was meant for another window opens in the system's browser, the service's own pages
    # too: the window shows one page, and never the one meant for another window.
    def test_new_window_requests_go_to_the_system_handler_and_the_window_keeps_its_page(self):
        cases = [
            # name, block to click (None: a button over the first block, made for the case),
            # mouse button, keys held, the address the handler gets
            ("a new-window link to the service", "blank-allowed", 1, (),
             f"{ORIGIN}/other?via=blank"),
            ("window.open of the service", None, 1, (), f"{ORIGIN}/other?via=open"),
            ("a middle click on a link of the service", "allowed-link", 2, (),
             f"{ORIGIN}/other?via=link"),
            ("a Ctrl click on a link of the service", "allowed-link", 1, ("ctrl",),
             f"{ORIGIN}/other?via=link"),
            ("a Shift click on a link of the service", "allowed-link", 1, ("shift",),
             f"{ORIGIN}/other?via=link"),
            ("a middle click on a mail address", "mailto", 2, (), "mailto:someone@example.com"),
        ]
        for name, key, button, holding, expected in cases:
            with self.subTest(name):
                on = self.go("/targets")
                if key is None:
                    self.service.value(on.page_id, (
                        "const open = document.createElement('button');"
                        "open.className = 'block'; open.style.top = '0px';"
                        "open.style.zIndex = '9'; open.textContent = 'open';"
                        "open.onclick = () => window.open('/other?via=open');"
                        "document.body.append(open);"))
                    index = 0
                else:
                    index = fake_service.target_index(self.service.targets, key)
                y = index * fake_service.BLOCK + fake_service.BLOCK // 2
                self.assert_refused_and_handed_over(
                    expected, lambda: self.program.click(300, y, button, holding))

    def test_a_frame_inside_a_page_may_show_another_host(self):
        # The frame's host is this machine under another name.
        mark = time.monotonic()
        before = len(self.folders.launches())
        framed = self.go("/framed")
        request = self.service.wait_for_request("/frame-content", after=mark)
        self.assertTrue(request.headers.get("Host", "").startswith(ELSEWHERE_HERE.split(":")[0]))
        self.assert_still_on(framed)
        self.assertEqual(self.folders.launches()[before:], [])

    # Only web, mail and phone addresses and the program's own links go to the system: a local
    # file, a network share or a scheme of another program is dropped, even where the desktop has
    # a handler for it (the recording handler stands in for text files and smb:).
    def test_refused_addresses_of_other_schemes_are_dropped_and_the_window_stays(self):
        for address in ("corvelle-e2e-unhandled:nothing", "file:///etc/passwd",
                        "smb://fileserver/share/setup.exe"):
            with self.subTest(address):
                before = len(self.folders.launches())
                on = self.go("/targets")
                # A link over the first block, where the click lands.
                self.service.value(on.page_id, (
                    "const link = document.createElement('a');"
                    "link.className = 'block'; link.style.top = '0px'; link.style.zIndex = '9';"
                    f"link.href = {json.dumps(address)}; link.textContent = 'elsewhere';"
                    "document.body.append(link);"))
                self.program.click(300, fake_service.BLOCK // 2)
                self.assert_still_on(on, settle=1.5)
                self.assertEqual(self.folders.launches()[before:], [])

    def test_sub_domains_of_the_service_host(self):
        if harness.SERVICE_HOST_IS_IP:
            self.skipTest("the service host is an IP address, which has no sub-domains; "
                          "a test build with the origin https://localhost:18443 runs this test")
        with self.subTest("a sub-domain other than www. is refused"):
            self.assert_refused_and_handed_over(f"https://www2.{SERVICE}/app",
                                                lambda: self.click_target("sub-domain"))
        with self.subTest("the www. form loads in the window"):
            before = len(self.folders.launches())
            load = None
            # The first connection to a host that the test build has not yet accepted the test
            # CA's certificate for sometimes ends on an engine error page ("Operation was
            # cancelled") after a link click; the accepted certificate makes the second click
            # go through. Release builds never take this path.
            for _ in range(2):
                self.go("/targets")
                mark = time.monotonic()
                self.click_target("www-form")
                try:
                    load = self.arrived("/other", mark, timeout=8)
                    break
                except AssertionError:
                    continue
            self.assertIsNotNone(load, "the www. form did not load in the window")
            self.assertEqual(load.href, f"{harness.WWW_ORIGIN}/other?via=www")
            time.sleep(0.5)
            self.assertEqual(self.folders.launches()[before:], [])


# A server of another local user under the asset host's name, on a port of its own: it records
# the path of every request it gets.
LOOK_ALIKE_PORT = 8081
LOOK_ALIKE_SERVER = r"""
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print(self.path, flush=True)
        body = b"<!DOCTYPE html><title>Corvelle</title><h1>not the program's page</h1>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
"""


class AssetHostLookAlikeTest(harness.ProgramTestCase):
    """Another user's server at http://corvelle.localhost:8081 (that name resolves to loopback) is
    not the program's built-in page: a link, a script navigation or a frame's target=_top link
    there never shows it in the window, and no request for the asset host leaves the program,
    from the window or from any frame."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = subprocess.Popen(
            harness.tied_to_this_process(
                ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                 "/usr/bin/python3", "-u", "-c", LOOK_ALIKE_SERVER, str(LOOK_ALIKE_PORT)]),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, cwd="/")
        cls.addClassCleanup(harness._stop_process, cls.server)
        cls.requested = []
        threading.Thread(target=lambda: cls.requested.extend(iter(cls.server.stdout.readline, "")),
                         daemon=True).start()
        harness.wait_until(lambda: not fake_service.port_is_free("127.0.0.1", LOOK_ALIKE_PORT), 10,
                           "the other user's server")

    def test_the_look_alike_is_never_shown_nor_requested(self):
        address = f"http://corvelle.localhost:{LOOK_ALIKE_PORT}"
        link = f"""const link = document.createElement("a");
            link.href = "{address}/click";
            link.style.cssText = "position:fixed;left:0;top:0;width:300px;height:120px;" +
                                 "z-index:2147483647;background:#fff;display:block";
            document.body.append(link);"""
        # name, the page's script, whether the user then clicks the page's top left corner, and
        # what reaches the system's handler (a link the user follows is judged before anything
        # is sent; what the engine itself holds back never becomes a load to hand over)
        cases = [
            ("a link the user follows", link, True, f"{address}/click"),
            ("a script navigation", f"location.href = '{address}/script';", False, None),
            ("a frame's link to the top",
             f"""const frame = document.createElement("iframe");
                 frame.srcdoc = '<a id=l target=_top href="{address}/top">x</a>' +
                                '<script>document.getElementById("l").click()<' + '/script>';
                 document.body.append(frame);""", False, None),
            ("a frame of the look-alike",
             f"""const frame = document.createElement("iframe");
                 frame.src = '{address}/frame'; document.body.append(frame);""", False, None),
            ("a fetch from the page", f"fetch('{address}/fetch', {{mode: 'no-cors'}});", False,
             None),
        ]
        for name, script, click, handed in cases:
            with self.subTest(name):
                on = self.go("/app")
                before = len(self.folders.launches())
                if click:
                    self.service.value(on.page_id, script + "\nreturn 1;")
                    self.program.click(60, 40)
                else:
                    self.service.send(on.page_id, script)
                if handed is not None:
                    self.wait_for_launch(before)
                self.assert_still_on(on, settle=2.0)
                self.assertEqual(self.folders.launches()[before:], [handed] if handed else [])
                self.assertEqual(self.requested, [], "the asset host was asked over the network")


class UnparsableAddressTest(harness.ProgramTestCase):
    """A link that the engine follows but that is no URL by the URL Standard."""

    def test_nothing_is_handed_to_the_system_and_the_program_keeps_running(self):
        targets = self.go("/targets")
        index = fake_service.target_index(self.service.targets, "unparsable-host")
        self.program.click(300, index * fake_service.BLOCK + fake_service.BLOCK // 2)
        time.sleep(1.5)
        self.assertEqual(self.folders.launches(), [])
        self.assertTrue(self.program.running())
        self.assertEqual(self.program.window_name(), harness.WINDOW_TITLE)
        # No page of the service loaded instead.
        self.assertEqual([load for load in self.loads_since(targets.time) if load is not targets],
                         [])


if __name__ == "__main__":
    unittest.main()
