#!/usr/bin/env python3
"""A fake of the Kestrava web service for tests, on plain http over loopback.

  fake_service.py start --state DIR   the run that calls it (its parent
                                      process: ctest, or a shell) joins the
                                      service of DIR, which starts in the
                                      background unless it runs already;
                                      returns once DIR/ports holds
                                      "PORT_A PORT_B PID PORT_C IPV6"
  fake_service.py stop --state DIR    the calling run leaves; the service
                                      stops (control call, then the pid) when
                                      no other run that joined it is alive
  fake_service.py serve --state DIR   runs it in the foreground

The service ends by itself once every run that joined it has ended, as a
ctest that was interrupted before its clean-up.

Two listeners on 127.0.0.1 (A and B; A also on [::1] when that port is free,
so that "localhost" reaches it as another host name), and C, https with a
self-signed certificate for "localhost" only, made at start (PORT_C is 0
when openssl is missing). IPV6 is 1 when A listens on [::1] as well. All
serve the same API and share one state:

  GET  /v1/auth/start?request=ID   the browser half: marks ID signed in
  POST /v1/auth/claim              {"request":"ID"}: 200 {"token":...} once
                                   signed in, 410 when expired, else 202
  PUT  /v1/me/spray                bearer token: 201 and the spray is
                                   published under its cache name; else 401
  DELETE /v1/me/spray              bearer token: 204 (404 with no spray); 401
  GET  /v1/sprays/by-name/NAME     302 to an absolute /blob/NAME on the host
                                   and scheme asked, with X-Spray-SHA256; 404
                                   unknown
  GET  /blob/NAME                  the spray's stored bytes
  GET  /v1/blocklist               {"revoked":[...]}

Control API (never logged):
  POST /_control/reset             forget routes, sprays, tokens, sign-ins, log
  POST /_control/route?...         the request body becomes the answer body of
       method=GET&path=/x          the route (exact path with query, else path
                                   without query); it overrides the API above.
       status=N                    status (default 200)
       location=URL                Location header
       sha256=TEXT                 X-Spray-SHA256 header
       header=Name:Value           any header (repeatable)
       fill=N                      body of N bytes 'a' instead of the request body
       length=exact|none|short|long|chunked
                                   Content-Length right, absent (close ends the
                                   body), 10 bytes over, 10 bytes under, or a
                                   chunked body
       stall=S                     wait S seconds before answering
       stall_body=S                send headers and half the body, then wait S s
       trickle=S                   send headers, then the body one byte every S s
                                   (not with length=chunked)
       drop=1                      close the connection without an answer
       times=N                     the route serves N requests, then goes away
  POST /_control/delay?prefix=P&seconds=S
                                   requests whose path begins with P wait S
                                   seconds before they are answered (by a
                                   route or the API); the first prefix set
                                   that matches counts
  POST /_control/token?value=T     T is a valid bearer token
  POST /_control/signin?token=T    token that the next signed-in request gets
  POST /_control/claim?request=ID&state=pending|ready|expired[&token=T]
  POST /_control/spray?name=N&sha256=H
                                   publish the request body as spray N
                                   (sha256 defaults to the body's)
  POST /_control/blocklist         body: one revoked hash per line
  GET  /_control/log               one line per request, tab-separated:
                                   listener method path host user-agent
                                   content-type authorization body-sha256
                                   body-length
  GET  /_control/uploaded          the body of the last accepted PUT
  POST /_control/shutdown
"""

import argparse
import contextlib
import fcntl
import hashlib
import http.server
import json
import os
import re
import secrets
import signal
import ssl
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib

RUNS_CHECK_SECONDS = 1  # how often the service looks for a live run
START_SECONDS = 30      # the longest wait for the service's ports
LOCK_SECONDS = 60       # the longest wait for another start or stop


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.shutdown = threading.Event()
        self.reset()

    def reset(self):
        self.routes = {}        # (method, path) -> spec
        self.delays = []        # (path prefix, seconds), first match counts
        self.sprays = {}        # name -> (sha256, bytes)
        self.tokens = set()
        self.claims = {}        # request id -> (state, token)
        self.next_token = None
        self.blocklist = []
        self.log = []
        self.uploaded = b""


STATE = State()


def cache_name(data):
    n = zlib.crc32(data) ^ 0xFFFFFFFF
    return "".join("%02x" % ((n >> (8 * i)) & 0xFF) for i in range(4))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeKestrava/1"

    def log_message(self, *args):
        pass

    # -- plumbing ---------------------------------------------------------
    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def answer(self, status, body=b"", headers=(), length="exact", stall=0.0,
               stall_body=0.0, drop=False, trickle=0.0):
        if stall:
            STATE.shutdown.wait(stall)
        if drop:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if status in (204, 304) or status < 200:
            body, length = b"", None  # these answers never carry a body
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        declared = {"exact": len(body), "short": len(body) + 10,
                    "long": max(len(body) - 10, 0)}.get(length)
        if length == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif declared is not None:
            self.send_header("Content-Length", str(declared))
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        try:
            if stall_body:
                half = len(body) // 2
                self.wfile.write(body[:half])
                self.wfile.flush()
                STATE.shutdown.wait(stall_body)
                body = body[half:]
            if trickle:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    if STATE.shutdown.wait(trickle):
                        return
                body = b""
            if length == "chunked":
                for i in range(0, len(body), 4096):
                    piece = body[i:i + 4096]
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            pass

    def json_answer(self, status, obj):
        self.answer(status, json.dumps(obj, ensure_ascii=False).encode(),
                    [("Content-Type", "application/json")])

    def raw_header(self, name):
        # http.server reads header bytes as latin-1; the log shows them as UTF-8.
        value = self.headers.get(name) or ""
        return value.encode("latin-1").decode("utf-8", "replace")

    def bearer(self):
        value = self.raw_header("Authorization")
        return value[len("Bearer "):] if value.startswith("Bearer ") else None

    # -- dispatch ---------------------------------------------------------
    def handle_any(self):
        body = self.read_body()
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/_control/"):
            return self.control(url, body)
        with STATE.lock:
            STATE.log.append("\t".join([
                self.server.label, self.command, self.path,
                self.raw_header("Host"), self.raw_header("User-Agent"),
                self.raw_header("Content-Type"), self.raw_header("Authorization"),
                hashlib.sha256(body).hexdigest(), str(len(body))]))
            spec = None
            for key in ((self.command, self.path), (self.command, url.path)):
                if key in STATE.routes:
                    spec = STATE.routes[key]
                    spec["times"] -= 1
                    if spec["times"] == 0:
                        del STATE.routes[key]
                    break
            delay = next((s for prefix, s in STATE.delays if url.path.startswith(prefix)), 0)
        if delay and STATE.shutdown.wait(delay):
            return
        if spec is not None:
            return self.answer(spec["status"], spec["body"], spec["headers"],
                               spec["length"], spec["stall"], spec["stall_body"],
                               spec["drop"], spec["trickle"])
        return self.api(url, body)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any

    def api(self, url, body):
        method, path = self.command, url.path
        query = urllib.parse.parse_qs(url.query)
        if method == "GET" and path == "/v1/auth/start":
            request = (query.get("request") or [""])[0]
            with STATE.lock:
                token = STATE.next_token or "tok-" + secrets.token_hex(16)
                STATE.next_token = None
                STATE.claims[request] = ("ready", token)
                STATE.tokens.add(token)
            return self.answer(200, b"<html><body>Signed in.</body></html>",
                               [("Content-Type", "text/html")])
        if method == "POST" and path == "/v1/auth/claim":
            match = re.search(rb'"request"\s*:\s*"([^"]*)"', body)
            request = match.group(1).decode() if match else ""
            with STATE.lock:
                state, token = STATE.claims.get(request, ("pending", ""))
            if state == "ready":
                return self.json_answer(200, {"token": token})
            if state == "expired":
                return self.json_answer(410, {"error": "expired"})
            return self.json_answer(202, {"status": "pending"})
        if path == "/v1/me/spray" and method in ("PUT", "DELETE"):
            with STATE.lock:
                valid = self.bearer() in STATE.tokens
                if valid and method == "PUT":
                    STATE.uploaded = body
                    name = cache_name(body)
                    STATE.sprays[name] = (hashlib.sha256(body).hexdigest(), body)
                had = bool(STATE.uploaded)
                if valid and method == "DELETE":
                    STATE.uploaded = b""
            if not valid:
                return self.json_answer(401, {"error": "unauthorized"})
            if method == "PUT":
                return self.json_answer(201, {"name": name})
            return self.answer(204 if had else 404)
        if method == "GET" and path.startswith("/v1/sprays/by-name/"):
            name = path[len("/v1/sprays/by-name/"):]
            with STATE.lock:
                spray = STATE.sprays.get(name)
            if spray is None:
                return self.json_answer(404, {"error": "unknown"})
            host = self.headers.get("Host") or self.server.host_port
            scheme = "https" if self.server.secure else "http"
            return self.answer(302, b"", [("Location", "%s://%s/blob/%s" % (scheme, host, name)),
                                          ("X-Spray-SHA256", spray[0])])
        if method == "GET" and path.startswith("/blob/"):
            with STATE.lock:
                spray = STATE.sprays.get(path[len("/blob/"):])
            if spray is None:
                return self.answer(404)
            return self.answer(200, spray[1], [("Content-Type", "application/octet-stream")])
        if method == "GET" and path == "/v1/blocklist":
            with STATE.lock:
                revoked = list(STATE.blocklist)
            return self.json_answer(200, {"revoked": revoked})
        return self.json_answer(404, {"error": "no such endpoint"})

    # -- control ----------------------------------------------------------
    def control(self, url, body):
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        one = lambda name, default="": (query.get(name) or [default])[0]
        what = url.path[len("/_control/"):]
        with STATE.lock:
            if what == "reset":
                STATE.reset()
            elif what == "route":
                headers = []
                if "location" in query:
                    headers.append(("Location", one("location")))
                if "sha256" in query:
                    headers.append(("X-Spray-SHA256", one("sha256")))
                for item in query.get("header", []):
                    name, _, value = item.partition(":")
                    headers.append((name, value.strip()))
                fill = int(one("fill", "-1"))
                STATE.routes[(one("method", "GET"), one("path"))] = {
                    "status": int(one("status", "200")),
                    "body": b"a" * fill if fill >= 0 else body,
                    "headers": headers,
                    "length": one("length", "exact"),
                    "stall": float(one("stall", "0")),
                    "stall_body": float(one("stall_body", "0")),
                    "trickle": float(one("trickle", "0")),
                    "drop": one("drop") == "1",
                    "times": int(one("times", "-1")),
                }
            elif what == "delay":
                STATE.delays.append((one("prefix"), float(one("seconds", "0"))))
            elif what == "token":
                STATE.tokens.add(one("value"))
            elif what == "signin":
                STATE.next_token = one("token")
            elif what == "claim":
                STATE.claims[one("request")] = (one("state", "ready"), one("token"))
                if one("token"):
                    STATE.tokens.add(one("token"))
            elif what == "spray":
                sha = one("sha256") or hashlib.sha256(body).hexdigest()
                STATE.sprays[one("name")] = (sha, body)
            elif what == "blocklist":
                STATE.blocklist = [h for h in body.decode().split("\n") if h]
            elif what == "log":
                text = "".join(line + "\n" for line in STATE.log)
                return self.answer(200, text.encode(), [("Content-Type", "text/plain")])
            elif what == "uploaded":
                return self.answer(200, STATE.uploaded)
            elif what == "shutdown":
                STATE.shutdown.set()
            else:
                return self.answer(404)
        return self.answer(200, b"ok")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, label, family=socket.AF_INET, tls=None):
        self.address_family = family
        super().__init__(address, Handler)
        self.label = label
        self.secure = tls is not None
        if tls is not None:
            self.socket = tls.wrap_socket(self.socket, server_side=True)
        self.host_port = "%s:%d" % (address[0], self.server_address[1])

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped clients are part of the tests


def make_certificates(state_dir):
    """A self-signed certificate for "localhost" only; None without openssl."""
    key, pem = os.path.join(state_dir, "server.key"), os.path.join(state_dir, "server.pem")
    steps = [
        ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem,
         "-days", "2", "-subj", "/CN=localhost", "-set_serial", str(int(secrets.token_hex(8), 16)),
         "-addext", "subjectAltName=DNS:localhost",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,digitalSignature,keyEncipherment,keyCertSign",
         "-addext", "extendedKeyUsage=serverAuth"],
    ]
    try:
        for step in steps:
            subprocess.run(["openssl"] + step, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    return context


def also_on_ipv6(servers, server, tls=None):
    # "localhost" may resolve to ::1 first; the same port there keeps it one host.
    try:
        servers.append(Server(("::1", server.server_address[1]), server.label,
                              socket.AF_INET6, tls))
        return True
    except OSError:
        return False


def serve(state_dir):
    # Run by hand, it serves while its shell lives.
    join_run(state_dir)
    servers = [Server(("127.0.0.1", 0), "A"), Server(("127.0.0.1", 0), "B")]
    ipv6 = also_on_ipv6(servers, servers[0])
    tls = make_certificates(state_dir)
    secure_port = 0
    if tls is not None:
        servers.append(Server(("127.0.0.1", 0), "C", tls=tls))
        secure_port = servers[-1].server_address[1]
        also_on_ipv6(servers, servers[-1], tls)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = os.path.join(state_dir, "ports")
    with open(ports + ".tmp", "w") as f:
        f.write("%d %d %d %d %d\n" % (servers[0].server_address[1], servers[1].server_address[1],
                                      os.getpid(), secure_port, ipv6))
    os.replace(ports + ".tmp", ports)
    signal.signal(signal.SIGTERM, lambda *_: STATE.shutdown.set())
    while not STATE.shutdown.wait(RUNS_CHECK_SECONDS):
        with state_lock(state_dir):
            if not live_runs(state_dir):
                remove_ports(state_dir, os.getpid())
                break
    stoppers = [threading.Thread(target=server.shutdown) for server in servers]
    for stopper in stoppers:
        stopper.start()
    for stopper in stoppers:
        stopper.join()
    remove_ports(state_dir, os.getpid())


def read_ports(state_dir):
    with open(os.path.join(state_dir, "ports")) as f:
        return [int(x) for x in f.read().split()]


def remove_ports(state_dir, pid):
    """Removes DIR/ports when it names service PID, not a later one."""
    try:
        if read_ports(state_dir)[2] == pid:
            os.remove(os.path.join(state_dir, "ports"))
    except (OSError, ValueError, IndexError):
        pass


def is_fake_service(pid, state_dir):
    # A stale ports file may name a pid that now belongs to another program.
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            words = f.read().split(b"\0")
    except OSError:
        return False
    return (any(os.path.basename(w) == os.path.basename(__file__).encode() for w in words)
            and os.fsencode(state_dir) in words)


@contextlib.contextmanager
def state_lock(state_dir):
    """Holds DIR/lock: one start, stop or look at the runs at a time."""
    with open(os.path.join(state_dir, "lock"), "a") as f:
        deadline = time.monotonic() + LOCK_SECONDS
        while True:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise RuntimeError("fake service: %s/lock still held after %d s"
                                       % (state_dir, LOCK_SECONDS))
                time.sleep(0.05)
        yield


def run_name(pid):
    """The run of process PID: its pid and start time, which tell it from a
    later process of that pid; None once it has ended."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rpartition(")")[2].split()
    except OSError:
        return None
    return None if fields[0] in ("Z", "X") else "%d-%s" % (pid, fields[19])


def runs_dir(state_dir):
    return os.path.join(state_dir, "runs")


def live_runs(state_dir):
    """The runs that joined the service and are still alive; forgets the others."""
    live = []
    for name in os.listdir(runs_dir(state_dir)):
        if run_name(int(name.partition("-")[0])) == name:
            live.append(name)
        else:
            os.remove(os.path.join(runs_dir(state_dir), name))
    return live


def join_run(state_dir):
    """The calling run, this process's parent, joins the service."""
    os.makedirs(runs_dir(state_dir), exist_ok=True)
    run = run_name(os.getppid())
    if run is not None:
        open(os.path.join(runs_dir(state_dir), run), "w").close()


def start(state_dir):
    os.makedirs(state_dir, exist_ok=True)
    with state_lock(state_dir):
        join_run(state_dir)
        try:
            pid = read_ports(state_dir)[2]
        except (OSError, ValueError, IndexError):
            pid = 0
        if pid and is_fake_service(pid, state_dir):
            print("fake service: joined, ports %d %d, pid %d, https port %d, ipv6 %d"
                  % tuple(read_ports(state_dir)))
            return 0
        remove_ports(state_dir, pid)
        process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve",
                                    "--state", state_dir],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline and process.poll() is None:
            if os.path.exists(os.path.join(state_dir, "ports")):
                print("fake service: ports %d %d, pid %d, https port %d, ipv6 %d"
                      % tuple(read_ports(state_dir)))
                return 0
            time.sleep(0.05)
        process.kill()
        print("fake service did not write its ports within %d s" % START_SECONDS, file=sys.stderr)
        return 1


def stop(state_dir):
    if not os.path.isdir(state_dir):
        return 0
    os.makedirs(runs_dir(state_dir), exist_ok=True)
    with state_lock(state_dir):
        run = run_name(os.getppid())
        if run is not None:
            with contextlib.suppress(OSError):
                os.remove(os.path.join(runs_dir(state_dir), run))
        others = live_runs(state_dir)
        if others:
            print("fake service: left running for %d other run(s)" % len(others))
            return 0
        try:
            port, _, pid = read_ports(state_dir)[:3]
        except (OSError, ValueError):
            return 0
        remove_ports(state_dir, pid)
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(b"POST /_control/shutdown HTTP/1.1\r\nHost: x\r\n"
                      b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            s.recv(100)
    except OSError:
        pass
    for _ in range(50):
        if not is_fake_service(pid, state_dir):
            break
        time.sleep(0.05)
    else:
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGKILL)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["start", "stop", "serve"])
    parser.add_argument("--state", required=True)
    args = parser.parse_args()
    # The service is known by its folder, however a caller spells it.
    args.state = os.path.abspath(args.state)
    if args.action == "serve":
        serve(args.state)
        return 0
    return start(args.state) if args.action == "start" else stop(args.state)


if __name__ == "__main__":
    sys.exit(main())
