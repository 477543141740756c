"""The page bridge on WebView2: the engine names the sender of every web message, and only the
built-in start page is granted its read-only queries; the service's pages get the exact refusal
text, no answer reaches a document other than the sender, and hostile messages get no answer or
a clear refusal while the program goes on."""

import json
import sys
import time
import unittest

import harness_win
from harness_win import APP_URL, START_URL

sys.path.insert(0, harness_win.E2E)
import test_bridge as linux  # noqa: E402  (the operation tables of the Linux cases)

GRANTED = {"app|version": harness_win.VERSION}


def frame(call_id, operation, arguments=None):
    """A call as the bridge script frames it: the id, a line break, the request's JSON."""
    return f"{call_id}\n" + json.dumps({"cmd": operation, "args": arguments or {}})


class BridgeTest(harness_win.WineTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()

    def setUp(self):
        super().setUp()
        self.program = self.start()
        self.engine = self.program.engine
        self.start_page_loaded(self.program)
        self.next_id = 100

    def tearDown(self):
        if self.program.running():
            self.close(self.program)

    def call(self, source, operation, arguments=None):
        """Sends one call from `source` and returns the reply the program posted for it."""
        self.next_id += 1
        call_id = self.next_id
        events = self.engine.send("message", source, frame(call_id, operation, arguments))
        posted = [json.loads(event["text"]) for event in events
                  if event["event"] == "post_web_message" and event["kind"] == "json"]
        if not posted:
            posted = [json.loads(self.engine.wait_for(
                "post_web_message",
                lambda event: json.loads(event["text"]).get("id") == call_id)["text"])]
        self.assertEqual([reply["id"] for reply in posted], [call_id])
        return posted[0]["reply"]

    def test_the_start_page_is_answered(self):
        for operation, value in GRANTED.items():
            with self.subTest(operation):
                self.assertEqual(self.call(START_URL, operation), {"ok": value})
        for operation in linux.START_PAGE_GRANTS:
            with self.subTest(operation):
                self.assertIn("ok", self.call(START_URL, operation))

    def show(self, address):
        """Moves the window to `address` as a page of the service would."""
        mark = self.engine.last_seq()
        self.engine.send("navigate", address, 1)
        self.engine.wait_for("navigation_completed", lambda event: event["source"] == address,
                             after=mark)

    def test_the_service_pages_are_refused_every_operation(self):
        operations = linux.START_PAGE_GRANTS + linux.NEVER_GRANTED + linux.UNKNOWN
        before = len(self.prefix.launches())
        for page in (APP_URL, harness_win.SERVICE_ORIGIN + "/other?bridge=1"):
            self.show(page)
            for operation in operations:
                with self.subTest(page=page, operation=operation):
                    reply = self.call(page, operation, linux.ARGUMENTS.get(operation))
                    self.assertEqual(reply, {"error": linux.refusal(operation)})
        # Refused requests had no effect: the title, the launcher, the window's page.
        self.assertEqual(self.program.window_name(), harness_win.WINDOW_TITLE)
        self.assertEqual(self.prefix.launches()[before:], [])
        self.assertEqual([event["uri"] for event in self.engine.events("navigate")], [START_URL])
        self.assertTrue(self.program.running())

    def test_no_answer_reaches_a_document_other_than_the_sender(self):
        # The start page's grant must not leak to whatever shows now, nor a sender's answer to
        # the page that replaced it.
        self.show(APP_URL)
        mark = self.engine.last_seq()
        for source in (START_URL, "https://elsewhere.invalid/"):
            with self.subTest(source):
                self.engine.send("message", source, frame(500, "app|version"))
        time.sleep(1.0)
        self.assertEqual([event for event in self.engine.events("post_web_message")
                          if event["seq"] > mark], [])
        self.assertEqual(self.call(APP_URL, "app|version"),
                         {"error": linux.refusal("app|version")})

    def test_hostile_messages_are_refused_and_the_program_goes_on(self):
        messages = [
            ("not a string", "message_json", '{"cmd":"app|name"}'),
            ("no framing", "message", "app|name"),
            ("an id that is no number", "message", "x\n" + json.dumps({"cmd": "app|name"})),
            ("nested too deep", "message",
             "7\n" + '{"cmd":"app|name","args":' + "[" * 200000 + "]" * 200000 + "}"),
            ("unclosed", "message", "8\n" + '{"cmd":"app|name","args":' + "[" * 100000),
            ("oversized", "message",
             "9\n" + json.dumps({"cmd": "app|name", "args": ["x" * (2 * 1024 * 1024)]})),
            # The engine hands the text over NUL-terminated: the program sees it cut short.
            ("a NUL inside", "message", '10\n{"cmd":"app|na\0me","args":{}}'),
        ]
        for page in (START_URL, APP_URL):
            if page != START_URL:
                self.show(page)
            for name, kind, text in messages:
                with self.subTest(page=page, message=name):
                    mark = self.engine.last_seq()
                    self.engine.send(kind, page, text, timeout=60)
                    time.sleep(0.3)
                    for event in self.engine.events("post_web_message"):
                        if event["seq"] > mark:
                            reply = json.loads(event["text"])["reply"]
                            self.assertIn("error", reply, f"{name} was carried out: {reply}")
                    self.assertTrue(self.program.running())
            # The program still answers an ordinary call from the same page.
            expected = ({"ok": harness_win.VERSION} if page == START_URL
                        else {"error": linux.refusal("app|version")})
            self.assertEqual(self.call(page, "app|version"), expected)


if __name__ == "__main__":
    unittest.main()
