#!/usr/bin/env python3
"""Host-side helper for tests that run as Windows programs under wine.

Under wine a Windows process cannot wait for or talk through pipes to a Linux
program that it starts, so the tests reach the test machine through this
broker on 127.0.0.1 instead. CTest starts it once for the run and stops it at
the end:
  test_host_broker.py start STATE_FILE --wine-prefix DIR
  test_host_broker.py stop STATE_FILE
STATE_FILE receives {"port": N, "secret": S} once the broker listens.

Protocol: one TCP connection per job, JSON objects one per line; the first
line carries "secret" and "op":
  {"op": "server", "tls": {"cert": P, "key": P}?}  starts one scripted update
      server (test_update_server.py); its greeting and its answers come back
      line for line, the client's lines go to it. Closing the connection stops
      that server.
  {"op": "run", "tool": T, "args": [...], "cwd": P?}  runs a tool of the test
      machine to its end -> {"status": rc, "output": text}. T is one of
      TOOLS; an argument is a text or {"path": P}.
  {"op": "stop"}  stops every server and the broker -> {"ok": true}.
Paths from the client are Windows paths ("C:\\...", "Z:\\...") and are turned
into host paths through the prefix's drive links; body_file of a route too.
"""

import hmac
import json
import os
import secrets
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_SCRIPT = os.path.join(HERE, "test_update_server.py")
TOOLS = {
    "openssl": ["openssl"],
    "zip": ["zip"],
    "7zz": ["7zz"],
    "make_zip": [sys.executable, os.path.join(HERE, "make_zip.py")],
}
# A broker that CTest failed to stop ends by itself after this long unused.
IDLE_LIMIT_SEC = 900
TOOL_LIMIT_SEC = 120


class Broker:
    def __init__(self, wine_prefix):
        self.wine_prefix = wine_prefix
        self.secret = secrets.token_hex(16)
        self.lock = threading.Lock()
        self.servers = set()
        self.active = 0
        self.last_use = time.monotonic()
        self.stopping = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.listener.settimeout(1.0)

    def host_path(self, path):
        text = path.replace("\\", "/")
        if text.startswith("/"):
            return text
        if len(text) >= 2 and text[1] == ":":
            link = os.path.join(self.wine_prefix, "dosdevices", text[0].lower() + ":")
            return os.path.realpath(link) + text[2:]
        raise ValueError("not an absolute path: %r" % path)

    def serve_forever(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                with self.lock:
                    idle = self.active == 0 and time.monotonic() - self.last_use > IDLE_LIMIT_SEC
                if idle:
                    break
                continue
            with self.lock:
                self.active += 1
            threading.Thread(target=self.handle, args=(connection,), daemon=True).start()
        with self.lock:
            servers = list(self.servers)
        for server in servers:
            stop_process(server)
        # Closed last: a refused connection tells stop() that all is down.
        self.listener.close()

    def handle(self, connection):
        stream = connection.makefile("rwb", buffering=0)
        try:
            line = stream.readline()
            if not line:
                return
            request = json.loads(line)
            if not hmac.compare_digest(str(request.get("secret", "")), self.secret):
                send(stream, {"error": "bad secret"})
                return
            op = request.get("op")
            if op == "server":
                self.relay_server(request, stream)
            elif op == "run":
                send(stream, self.run_tool(request))
            elif op == "stop":
                self.stopping.set()
                send(stream, {"ok": True})
            else:
                send(stream, {"error": "unknown op %r" % op})
        except (OSError, ValueError) as error:
            try:
                send(stream, {"error": str(error)})
            except OSError:
                pass
        finally:
            stream.close()
            connection.close()
            with self.lock:
                self.active -= 1
                self.last_use = time.monotonic()

    def relay_server(self, request, stream):
        command = [sys.executable, "-u", SERVER_SCRIPT]
        tls = request.get("tls")
        if tls:
            command += ["--tls", self.host_path(tls["cert"]), self.host_path(tls["key"])]
        server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        with self.lock:
            self.servers.add(server)
        try:
            stream.write(server.stdout.readline())
            while True:
                line = stream.readline()
                if not line:
                    break
                command_json = json.loads(line)
                body_file = command_json.get("response", {}).get("body_file")
                if body_file:
                    command_json["response"]["body_file"] = self.host_path(body_file)
                server.stdin.write((json.dumps(command_json) + "\n").encode("utf-8"))
                server.stdin.flush()
                reply = server.stdout.readline()
                if not reply:
                    break
                stream.write(reply)
        finally:
            stop_process(server)
            with self.lock:
                self.servers.discard(server)

    def run_tool(self, request):
        tool = request.get("tool")
        if tool not in TOOLS:
            return {"error": "tool not allowed: %r" % tool}
        command = list(TOOLS[tool])
        for arg in request.get("args", []):
            command.append(self.host_path(arg["path"]) if isinstance(arg, dict) else str(arg))
        cwd = self.host_path(request["cwd"]) if request.get("cwd") else None
        try:
            done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=TOOL_LIMIT_SEC, check=False)
        except (OSError, subprocess.TimeoutExpired) as error:
            return {"status": -1, "output": str(error)}
        return {"status": done.returncode, "output": done.stdout.decode("utf-8", "replace")}


def stop_process(process):
    """End of input is the server's stop command; kill it if it lingers."""
    try:
        process.stdin.close()
    except OSError:
        pass
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def send(stream, payload):
    stream.write((json.dumps(payload) + "\n").encode("utf-8"))


def write_state(path, payload):
    temporary = path + ".part"
    with open(temporary, "w", encoding="utf-8") as handle:
        json.dump(payload, handle)
    os.replace(temporary, path)


def start(state_file, wine_prefix):
    if os.path.exists(state_file):
        os.remove(state_file)
    broker = Broker(wine_prefix)
    # Detach, so that CTest's set-up test can end while the broker serves.
    if os.fork() > 0:
        broker.listener.close()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if os.path.exists(state_file):
                return 0
            time.sleep(0.05)
        sys.stderr.write("test host broker did not start\n")
        return 1
    os.setsid()
    if os.fork() > 0:
        os._exit(0)
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    write_state(state_file, {"port": broker.listener.getsockname()[1], "secret": broker.secret})
    broker.serve_forever()
    os._exit(0)


def stop(state_file):
    try:
        with open(state_file, encoding="utf-8") as handle:
            state = json.load(handle)
    except FileNotFoundError:
        return 0
    try:
        with socket.create_connection(("127.0.0.1", state["port"]), timeout=10) as connection:
            stream = connection.makefile("rwb", buffering=0)
            send(stream, {"secret": state["secret"], "op": "stop"})
            stream.readline()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with socket.create_connection(("127.0.0.1", state["port"]), timeout=1):
                time.sleep(0.1)
    except OSError:
        pass
    os.remove(state_file)
    return 0


def main(argv):
    if len(argv) == 4 and argv[0] == "start" and argv[2] == "--wine-prefix":
        return start(argv[1], argv[3])
    if len(argv) == 2 and argv[0] == "stop":
        return stop(argv[1])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
