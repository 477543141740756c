"""The page bridge on WebView2: the engine names the sender of every web message, and only the
built-in start page is granted its read-only queries; the service's pages and any other sender
get the exact refusal text, and hostile messages get no answer or a clear refusal while the
program goes on."""

import json
import sys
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

    def test_the_service_and_other_senders_are_refused_every_operation(self):
        senders = [APP_URL, harness_win.SERVICE_ORIGIN + "/other?bridge=1",
                   "https://elsewhere.invalid/", "http://corvelle.localhost:8080/index.html"]
        operations = linux.START_PAGE_GRANTS + linux.NEVER_GRANTED + linux.UNKNOWN
        before = len(self.prefix.launches())
        for source in senders:
            for operation in operations:
                with self.subTest(source=source, operation=operation):
                    reply = self.call(source, operation, linux.ARGUMENTS.get(operation))
                    self.assertEqual(reply, {"error": linux.refusal(operation)})
        # Refused requests had no effect.
        self.assertEqual(self.program.window_name(), harness_win.WINDOW_TITLE)
        self.assertEqual(self.prefix.launches()[before:], [])
        self.assertFalse([event for event in self.engine.events("navigate")
                          if event["uri"] != START_URL])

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
            ("a NUL inside", "message", "10\n" + json.dumps({"cmd": "app|name"}) + "\0tail"),
        ]
        for name, kind, text in messages:
            with self.subTest(name):
                for source in (START_URL, APP_URL):
                    events = self.engine.send(kind, source, text, timeout=60)
                    for event in events:
                        if event["event"] == "post_web_message":
                            reply = json.loads(event["text"])["reply"]
                            self.assertIn("error", reply, f"{name} was carried out: {reply}")
                    self.assertTrue(self.program.running())
        # The program still answers an ordinary call.
        self.assertEqual(self.call(START_URL, "app|version"), {"ok": harness_win.VERSION})


if __name__ == "__main__":
    unittest.main()
