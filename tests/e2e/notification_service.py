"""A private D-Bus session bus with a stand-in desktop notification service on it.

`SessionBus` starts a dbus-daemon of its own (no service activation, so nothing of the machine's
desktop starts behind the test's back) and, on it, this file run as a program: a service that
owns org.freedesktop.Notifications, answers Notify with a new id and appends each call as one
JSON line to a log, and emits ActionInvoked or NotificationClosed when the test asks for it on
its standard input. The service needs Debian's python3-gi (GIO's D-Bus support); the test side
uses the standard library only.
"""

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" name="caps" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def _read_line(stream, deadline, what):
    line = b""
    while not line.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([stream], [], [], remaining)[0]:
            raise AssertionError(f"timed out waiting for {what}")
        chunk = os.read(stream.fileno(), 1)
        if not chunk:
            raise AssertionError(f"{what}: the process ended")
        line += chunk
    return line.decode().strip()


class SessionBus:
    """The bus and the notification service; `address` goes into the program's
    DBUS_SESSION_BUS_ADDRESS. `with_notifications=False` gives a bus where nobody shows notices."""

    def __init__(self, tied_to_this_process, with_notifications=True):
        self._tie = tied_to_this_process
        self.with_notifications = with_notifications
        self.folder = tempfile.mkdtemp(prefix="corvelle-e2e-bus-")
        self.log_path = os.path.join(self.folder, "notifications.jsonl")
        self.address = None
        self._daemon = None
        self._service = None

    def start(self):
        for tool in ("dbus-daemon", "/usr/bin/python3"):
            if shutil.which(tool) is None:
                raise AssertionError(f"{tool} is missing (run scripts/install-deps.sh)")
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w") as handle:
            handle.write(BUS_CONFIG.replace("{socket}", os.path.join(self.folder, "bus")))
        self._daemon = subprocess.Popen(
            self._tie(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                       "--print-address=1"]),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.address = _read_line(self._daemon.stdout, time.monotonic() + 15,
                                  "dbus-daemon to print its address")
        if self.with_notifications:
            self._service = subprocess.Popen(
                self._tie(["/usr/bin/python3", os.path.abspath(__file__), self.address,
                           self.log_path]),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                start_new_session=True)
            ready = _read_line(self._service.stdout, time.monotonic() + 15,
                               "the notification service to own its name")
            if ready != "ready":
                raise AssertionError(f"the notification service said {ready!r}")
        return self

    def notices(self):
        """Every Notify call so far: dicts with id, app_name, summary, body, actions, hints."""
        try:
            with open(self.log_path, encoding="utf-8") as log:
                return [json.loads(line) for line in log.read().split("\n")[:-1]]
        except FileNotFoundError:
            return []

    def closed(self):
        """The ids that clients asked the service to close (CloseNotification), in order."""
        try:
            with open(self.log_path + ".closed", encoding="utf-8") as log:
                return [json.loads(line)["id"] for line in log.read().split("\n")[:-1]]
        except FileNotFoundError:
            return []

    def invoke_action(self, notice_id, action, token=None):
        """A click on the notice (action "default") or one of its buttons; with `token`, the
        desktop's activation token is sent first, as services that support it do."""
        if token is not None:
            self._command({"signal": "ActivationToken", "id": notice_id, "token": token})
        self._command({"signal": "ActionInvoked", "id": notice_id, "action": action})

    def _command(self, command):
        self._service.stdin.write((json.dumps(command) + "\n").encode())
        self._service.stdin.flush()
        done = _read_line(self._service.stdout, time.monotonic() + 10,
                          "the notification service to emit the signal")
        if done != "emitted":
            raise AssertionError(f"the notification service said {done!r}")

    def stop(self):
        from harness import _stop_process  # the harness's way of ending what it started
        _stop_process(self._service)
        _stop_process(self._daemon)
        shutil.rmtree(self.folder, ignore_errors=True)


# ---- the service itself (run as a program under Debian's python3 with python3-gi) ----

def _serve(address, log_path):
    from gi.repository import Gio, GLib

    connection = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML)
    ids = iter(range(1, 1 << 31))

    def on_call(conn, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            (app_name, replaces_id, icon, summary, body, actions, hints,
             timeout) = parameters.unpack()
            notice_id = next(ids)
            with open(log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps({"id": notice_id, "sender": sender, "app_name": app_name,
                                      "app_icon": icon,
                                      "summary": summary, "body": body, "actions": actions,
                                      "hints": {k: str(v) for k, v in hints.items()},
                                      "expire_timeout": timeout}) + "\n")
            invocation.return_value(GLib.Variant("(u)", (notice_id,)))
        elif method == "CloseNotification":
            with open(log_path + ".closed", "a", encoding="utf-8") as log:
                log.write(json.dumps({"id": parameters.unpack()[0]}) + "\n")
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("e2e", "corvelle", "1", "1.2")))
        else:
            invocation.return_value(None)

    connection.register_object(PATH, node.interfaces[0], on_call, None, None)
    loop = GLib.MainLoop()

    def on_owned(*_):
        print("ready", flush=True)

    def on_lost(*_):
        print("name lost", flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE, on_owned,
                                   on_lost)

    def on_stdin(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        command = json.loads(line)
        if command["signal"] == "ActionInvoked":
            values = GLib.Variant("(us)", (command["id"], command["action"]))
        elif command["signal"] == "ActivationToken":
            values = GLib.Variant("(us)", (command["id"], command["token"]))
        else:
            values = GLib.Variant("(uu)", (command["id"], command.get("reason", 2)))
        connection.emit_signal(None, PATH, NAME, command["signal"], values)
        connection.flush_sync(None)
        print("emitted", flush=True)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
    loop.run()


if __name__ == "__main__":
    _serve(sys.argv[1], sys.argv[2])
