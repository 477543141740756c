"""What another site, behind a link of the service or inside one of its frames, cannot do to the
window: prompt for credentials, leave the window on a page it does not allow, or start the
system's handlers without the user."""

import base64
import json
import time
import unittest

import harness

CHALLENGE = [("WWW-Authenticate", 'Basic realm="Your Corvelle password, please"')]
FRAME_STYLE = "position:absolute;left:0;top:0;width:640px;height:320px;border:0"


def frame_page(body):
    return ("<!DOCTYPE html><html><body style='margin:0'>" + body + "</body></html>")


class HostilePagesTest(harness.ProgramTestCase):

    def frame(self, page, address):
        """Puts a frame showing `address` into the top-left corner of the service page."""
        self.service.send(page.page_id,
                          "const f = document.createElement('iframe');"
                          f"f.style = {json.dumps(FRAME_STYLE)}; f.src = {json.dumps(address)};"
                          "document.body.append(f);")

    def type_into_window(self, text):
        window = self.program.window()
        self.display.xdotool("windowfocus", "--sync", window)
        self.display.xdotool("type", "--delay", "20", text)
        self.display.xdotool("key", "Return")

    def authorizations(self, site_requests):
        return [r for r in site_requests if "Authorization" in r.headers]

    # ---- credentials ----

    def test_a_foreign_challenge_after_a_script_navigation_prompts_for_nothing(self):
        challenge = self.foreign.put("/challenge-main", "<p>denied</p>", status=401,
                                     headers=CHALLENGE)
        page = self.go("/app")
        before = len(self.folders.launches())
        mark = time.monotonic()
        self.service.send(page.page_id, f"location.href = {json.dumps(challenge)};")
        self.assertEqual(self.wait_for_launch(before), [challenge])
        # Whatever the user types now goes nowhere near the foreign host.
        self.type_into_window("victim\tsecret")
        time.sleep(1.5)
        self.assertEqual(self.authorizations(self.foreign.requests(after=mark)), [])
        self.assert_still_on(page, settle=0)

    def test_a_foreign_frame_challenge_prompts_for_nothing(self):
        challenge = self.foreign.put("/challenge-frame", "<p>denied</p>", status=401,
                                     headers=CHALLENGE)
        page = self.go("/app")
        mark = time.monotonic()
        self.frame(page, challenge)
        self.foreign.wait_for_request("/challenge-frame", after=mark)
        time.sleep(1.0)
        self.type_into_window("victim\tsecret")
        time.sleep(1.5)
        self.assertEqual(self.authorizations(self.foreign.requests(after=mark)), [])
        self.assert_still_on(page, settle=0)

    def test_the_service_may_ask_for_credentials(self):
        page = self.go("/app")
        mark = time.monotonic()
        self.frame(page, "/challenge")
        self.service.wait_for_request("/challenge", after=mark)
        time.sleep(1.0)
        self.type_into_window("writer\tpassword")
        answered = self.service.wait_for(
            lambda: [r for r in self.service.requests("/challenge")
                     if r.time >= mark and "Authorization" in r.headers], 15,
            "the service to receive the credentials typed into the engine's prompt")
        self.assertEqual(answered[0].headers["Authorization"],
                         "Basic " + base64.b64encode(b"writer:password").decode())

    # ---- the main frame never stays on a page the window does not allow ----

    def test_the_window_comes_back_from_about_blank(self):
        cases = [
            ("the page moves itself", False),
            ("a foreign frame moves the window after a click", True),
        ]
        for name, from_frame in cases:
            with self.subTest(name):
                page = self.go("/other")
                before = len(self.folders.launches())
                if from_frame:
                    self.frame(page, self.foreign.put(
                        "/to-blank", frame_page(
                            "<a href='about:blank' target='_top' style='display:block;"
                            "width:640px;height:320px'>leave</a>"
                            "<script>fetch('/to-blank-ready')</script>")))
                    self.foreign.wait_for_request("/to-blank-ready", after=page.time)
                    time.sleep(0.3)
                    mark = time.monotonic()
                    self.program.click(100, 100)
                else:
                    mark = time.monotonic()
                    self.service.send(page.page_id, "location.href = 'about:blank';")
                back = self.arrived("/other", mark)
                self.assertEqual(back.href, page.href)
                time.sleep(0.5)
                self.assertEqual(self.folders.launches()[before:], [])

    # ---- the system's handlers only after a user gesture ----

    def test_foreign_frames_launch_nothing_without_a_gesture(self):
        cases = [
            ("a script-made click on a mail link",
             "<a id='l' href='mailto:forged@example.com'>mail</a><script>l.click()</script>"),
            ("a frame whose address is a mail address",
             "<iframe src='mailto:forged@example.com'></iframe>"),
            ("a nested frame with a sign-in link",
             "<iframe src='corvelle://auth?verifier=forged-by-a-frame'></iframe>"),
            ("a script-made click on a link to another site",
             "<a id='l' href='https://elsewhere.invalid/clicked-by-script'>away</a>"
             "<script>l.click()</script>"),
            ("a script-made click on a new-window link",
             "<a id='l' target='_blank' href='mailto:forged@example.com'>mail</a>"
             "<script>l.click()</script>"),
        ]
        for index, (name, body) in enumerate(cases):
            with self.subTest(name):
                page = self.go("/app")
                before = len(self.folders.launches())
                path = f"/no-gesture-{index}"
                # A keepalive request outlives the frame's document, which a link clicked by
                # script may replace (with an error page) before a plain request has left.
                self.frame(page, self.foreign.put(path, frame_page(
                    body + f"<script>fetch('{path}-done', {{keepalive: true}})</script>")))
                self.foreign.wait_for_request(path + "-done", after=page.time)
                time.sleep(1.5)
                self.assertEqual(self.folders.launches()[before:], [])
                self.assertTrue(self.program.running())

    def test_a_users_click_in_a_foreign_frame_still_reaches_the_system(self):
        page = self.go("/app")
        before = len(self.folders.launches())
        self.frame(page, self.foreign.put("/mail-link", frame_page(
            "<a href='mailto:chosen@example.com' style='display:block;width:640px;"
            "height:320px'>write to us</a><script>fetch('/mail-link-ready')</script>")))
        self.foreign.wait_for_request("/mail-link-ready", after=page.time)
        time.sleep(0.3)
        self.program.click(100, 100)
        self.assertEqual(self.wait_for_launch(before), ["mailto:chosen@example.com"])
        self.assert_still_on(page)


if __name__ == "__main__":
    unittest.main()
