"""The bridge and the fake market in two network namespaces of their own, joined by one link.

    bridge namespace                                   market namespace
    solvarine-bridge --- vb 10.200.1.1/24 ====== vm 10.200.1.2/24, 10.200.2.2/24
                                                          tcp_relay.py 10.200.1.2:47443
                                                          -> fake-market 127.0.0.1:47443

The bridge reaches the service as market.test:47443: /etc/netns/<bridge namespace>/hosts, which
`ip netns exec` mounts over /etc/hosts, names the market's address, and a certificate made here
for market.test sits in fake-market's --pki-dir before it starts (it keeps a PKI it finds there).
fake-market listens on loopback only, so a relay in its namespace takes the connections from
the link; it also counts them, which shows whether the bridge opened a new one. fake-market
--host market.test writes that name into the stream addresses it hands out, which the bridge
checks against its service host. The link is a veth pair, or, with a delay, a pair of tap
devices joined by delay_link.py, for a known round-trip time.

Every name carries this process's id, so runs side by side do not meet; everything made is
removed at the end, also on failure, and a later run removes what a killed run left behind.
Addresses exist only inside the two namespaces and nothing is routed out of them.
"""

import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = sys.executable or "python3"

HOST = "market.test"
PORT = 47443
SERVICE_HOST = f"{HOST}:{PORT}"
MARKET_ADDRESS = "10.200.1.2"
BRIDGE_ADDRESS = "10.200.1.1/24"
# The market's second address is the gateway of the other subnet the bridge can move to.
MARKET_ADDRESSES = (f"{MARKET_ADDRESS}/24", "10.200.2.2/24")
PREFIX = "solvarine-netns-"
CONVERT = {"source": "kovalic", "amount": "1", "from": "usd-irt", "to": "irt"}
# Start-up of the sanitizer build on a machine shared with other builds can be slow.
WAIT = 60
SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests

PROXY_VARIABLES = ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy",
                   "NO_PROXY", "no_proxy")


class Refused(Exception):
    """The machine does not let this process make network namespaces: the tests skip."""


class HarnessError(Exception):
    """Setting up failed (not the behaviour under test)."""


def run(*argv, check=True):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and r.returncode != 0:
        raise HarnessError(f"{' '.join(argv)}: {r.stderr.strip() or r.returncode}")
    return r


def in_namespace(ns, argv):
    """argv run inside `ns`. setpriv ends it if this process dies, even by SIGKILL (a ctest
    time-out), so that nothing outlives the run; `ip netns exec` execs, so the process id is
    the program's."""
    return ["setpriv", "--pdeathsig", "KILL", "--", "ip", "netns", "exec", ns] + list(argv)


def check_namespaces_allowed():
    """Raises Refused with the reason when namespaces cannot be made here."""
    if os.geteuid() != 0:
        raise Refused("network namespaces need root (CAP_NET_ADMIN and CAP_SYS_ADMIN)")
    for tool, package in (("ip", "iproute2"), ("openssl", "openssl"), ("setpriv", "util-linux")):
        if not shutil.which(tool):
            raise HarnessError(f"{tool} is missing: install {package} (scripts/setup.sh --test does)")
    probe = f"{PREFIX}{os.getpid()}-probe"
    r = run("ip", "netns", "add", probe, check=False)
    if r.returncode != 0:
        raise Refused(f"ip netns add refused: {r.stderr.strip()}")
    try:
        r = run("ip", "-n", probe, "link", "add", "probe0", "type", "veth", "peer", "name", "probe1",
                check=False)
        # Only a refusal skips: any other failure is the harness's own and must show.
        if r.returncode != 0 and re.search("not permitted|denied", r.stderr, re.I):
            raise Refused(f"a veth pair refused: {r.stderr.strip()}")
        if r.returncode != 0:
            raise HarnessError(f"a veth pair: {r.stderr.strip()}")
    finally:
        run("ip", "netns", "del", probe, check=False)


def sweep_stale():
    """Removes the namespaces (with the processes in them) and hosts files of runs whose process
    is gone, as after a SIGKILL that no cleanup survives."""
    listed = run("ip", "netns", "list", check=False).stdout
    names = {line.split()[0] for line in listed.splitlines() if line.startswith(PREFIX)}
    if os.path.isdir("/etc/netns"):
        names |= {n for n in os.listdir("/etc/netns") if n.startswith(PREFIX)}
    for name in names:
        m = re.fullmatch(re.escape(PREFIX) + r"(\d+)-\w+", name)
        if not m or alive(int(m.group(1))):
            continue
        for pid in run("ip", "netns", "pids", name, check=False).stdout.split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        run("ip", "netns", "del", name, check=False)
        shutil.rmtree(f"/etc/netns/{name}", ignore_errors=True)
    tmp = tempfile.gettempdir()
    for name in os.listdir(tmp):
        m = re.fullmatch(re.escape(PREFIX) + r"(\d+)-\w+", name)
        if m and not alive(int(m.group(1))):
            shutil.rmtree(os.path.join(tmp, name), ignore_errors=True)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def make_pki(directory):
    """A CA and a server certificate for HOST, in the files fake-market looks for."""
    os.makedirs(directory, exist_ok=True)
    p = lambda name: os.path.join(directory, name)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", p("ca-key.pem"), "-out", p("ca.pem"), "-days", "2",
        "-subj", "/CN=solvarine network-change test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-new", *ec, "-keyout", p("server-key.pem"), "-out", p("server.csr"),
        "-subj", f"/CN={HOST}")
    with open(p("server.ext"), "w") as f:
        f.write(f"subjectAltName=DNS:{HOST}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca-key.pem"),
        "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"), "-out", p("server.pem"))


class Lines:
    """Lines a child writes, each with the monotonic time it was read, collected by a thread."""

    def __init__(self, stream, parse):
        self.queue = queue.Queue()
        self.items = []  # (time, parsed line)
        self.parse = parse
        self.ended = False
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for raw in stream:
            self.queue.put((time.monotonic(), raw))
        self.queue.put((time.monotonic(), None))

    def read_until(self, deadline):
        """Takes in what arrives until `deadline` (monotonic); False once nothing more will."""
        while not self.ended:
            try:
                t, raw = self.queue.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return True
            if raw is None:
                self.ended = True
            else:
                self.items.append((t, self.parse(raw)))
        return False

    def find(self, predicate, start=0, deadline=None):
        """Index of the first item from `start` on that `predicate` accepts, reading until
        `deadline`; None when none came."""
        i = start
        while True:
            while i < len(self.items):
                if predicate(self.items[i][1]):
                    return i
                i += 1
            if deadline is None or time.monotonic() >= deadline or self.ended:
                return None
            self.read_until(min(deadline, time.monotonic() + 0.05))


class Child:
    """A program the lab started; stopped by its own process id."""

    def __init__(self, name, argv, env=None):
        self.name = name  # for whoever reads a traceback
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.errors = []
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for raw in self.proc.stderr:
            self.errors.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def stderr(self, last=40):
        return "\n".join(self.errors[-last:])

    def stop(self, grace=5):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Relay(Child):
    """tcp_relay.py: forwards, counts connections, and stalls the ones it holds on command."""

    def __init__(self, ns, listen, connect):
        super().__init__("relay", in_namespace(ns, [PYTHON, os.path.join(HERE, "tcp_relay.py"),
                                                    "--listen", listen, "--connect", connect]))
        self.lines = Lines(self.proc.stdout, lambda raw: raw.decode().strip())
        if self.lines.find(lambda l: l.startswith("listening"), 0, time.monotonic() + WAIT) is None:
            raise HarnessError(f"the relay did not start: {self.stderr()}")

    def command(self, text):
        mark = len(self.lines.items)
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()
        i = self.lines.find(lambda l: True, mark, time.monotonic() + WAIT)
        if i is None:
            raise HarnessError(f"the relay did not answer {text}: {self.stderr()}")
        return self.lines.items[i][1]

    def accepted(self):
        return int(self.command("count").split()[1])

    def stall(self):
        return int(self.command("stall").split()[1])


class Bridge(Child):
    """The bridge with its lines; commands are timed from write to answer."""

    def __init__(self, argv, env):
        super().__init__("bridge", argv, env)
        self.pid = self.proc.pid
        self.lines = Lines(self.proc.stdout, json.loads)
        self.next_id = 1

    def send(self, method, params=None):
        """Writes a command; returns its id and the time it was written."""
        command = {"id": self.next_id, "method": method}
        if params is not None:
            command["params"] = params
        self.next_id += 1
        self.proc.stdin.write(json.dumps(command, separators=(",", ":")).encode() + b"\n")
        self.proc.stdin.flush()
        return command["id"], time.monotonic()

    def answer(self, sent, timeout=WAIT):
        """(response line, seconds from writing to reading it) or (None, None) when none came."""
        id_, at = sent
        i = self.lines.find(lambda l: "event" not in l and l.get("id") == id_, 0, at + timeout)
        if i is None:
            return None, None
        t, line = self.lines.items[i]
        return line, t - at

    def call(self, method, params=None, timeout=WAIT):
        line, took = self.answer(self.send(method, params), timeout)
        if line is None:
            raise HarnessError(f"no answer to {method} within {timeout} s\n{self.stderr()}")
        return line, took

    def event(self, name, start=0, deadline=None, where=lambda data: True):
        return self.lines.find(lambda l: l.get("event") == name and where(l["data"]), start, deadline)

    def close(self, timeout=WAIT):
        """Ends the input and waits for the exit; the exit status, or None when it did not end."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def context_switches(self):
        """{thread id: voluntary + involuntary context switches} of every thread now."""
        out = {}
        base = f"/proc/{self.pid}/task"
        try:
            tids = os.listdir(base)
        except FileNotFoundError:
            return out
        for tid in tids:
            try:
                with open(f"{base}/{tid}/status") as f:
                    text = f.read()
            except (FileNotFoundError, ProcessLookupError):
                continue
            counts = re.findall(r"^(?:non)?voluntary_ctxt_switches:\s+(\d+)", text, re.M)
            out[int(tid)] = sum(int(c) for c in counts)
        return out


class Lab:
    """The two namespaces and what runs in them. Use as a context manager: leaving it, by any
    path, removes everything it made."""

    def __init__(self, bridge_binary, market_binary, delay_ms=None):
        self.bridge_binary = bridge_binary
        self.market_binary = market_binary
        self.delay_ms = delay_ms  # None: a veth pair; a number: tap devices through delay_link.py
        tag = f"{PREFIX}{os.getpid()}"
        self.ns_bridge = f"{tag}-bridge"
        self.ns_market = f"{tag}-market"
        self.work = None
        self.data = None  # the bridge's data directory, kept across its restarts in one lab
        self.children = []
        self.bridge = None
        self.market_lines = None  # what fake-market writes on standard output, as it comes
        self.bridge_address = BRIDGE_ADDRESS  # the bridge's address now, moved by move_bridge
        self.market_relay = None  # the market's way in from the link
        self.bridge_relay = None  # a relay on the bridge's loopback, when a test puts one there
        self.made = []  # namespaces made, for the cleanup

    # --- set up and take down -----------------------------------------------------------------

    def __enter__(self):
        check_namespaces_allowed()
        sweep_stale()
        self.work = tempfile.mkdtemp(prefix=f"{PREFIX}{os.getpid()}-")
        self.data = os.path.join(self.work, "data")
        try:
            self._make_network()
            make_pki(os.path.join(self.work, "pki"))
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.bridge and self.bridge.close(timeout=5) is None:
            self.bridge.stop()
        for child in reversed(self.children):
            try:
                child.stop()
            except OSError:
                pass
        for ns in self.made:
            run("ip", "netns", "del", ns, check=False)  # takes the devices in it along
            shutil.rmtree(f"/etc/netns/{ns}", ignore_errors=True)
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)
        return False

    def ip(self, ns, *args):
        return run("ip", "-n", ns, *args)

    def _make_network(self):
        for ns in (self.ns_bridge, self.ns_market):
            run("ip", "netns", "add", ns)
            self.made.append(ns)
            self.ip(ns, "link", "set", "lo", "up")
        # A packet for an address the bridge's side no longer has must be dropped there, as on a
        # laptop, not forwarded: a new namespace would otherwise inherit the host's setting.
        for ns in (self.ns_bridge, self.ns_market):
            run("ip", "netns", "exec", ns, "sh", "-c", "echo 0 > /proc/sys/net/ipv4/conf/all/forwarding")
            # A congestion control that does not pace, whatever the host chose: BBR spreads a
            # reply of a few segments over a fifth of the round trip, which the benchmark would
            # count against the bridge. Some kernels let a namespace choose only among the
            # host's allowed ones, where reno always is.
            cc = "/proc/sys/net/ipv4/tcp_congestion_control"
            run("ip", "netns", "exec", ns, "sh", "-c",
                f"echo cubic 2>/dev/null >{cc} || echo reno >{cc}", check=False)
        if self.delay_ms is None:
            self.ip(self.ns_bridge, "link", "add", "vb", "type", "veth", "peer", "name", "vm",
                    "netns", self.ns_market)
        else:
            # At a real-time priority, so that frames leave on time on a busy machine: the
            # round trip is the unit the benchmark counts in. It sleeps in select between frames.
            link = Child("link", ["setpriv", "--pdeathsig", "KILL", "--", "chrt", "--fifo", "1", PYTHON,
                                  os.path.join(HERE, "delay_link.py"), "--delay-ms", str(self.delay_ms),
                                  f"{self.ns_bridge}:vb", f"{self.ns_market}:vm"])
            self.children.append(link)
            ready = Lines(link.proc.stdout, lambda raw: raw.decode().strip())
            if ready.find(lambda l: l == "ready", 0, time.monotonic() + WAIT) is None:
                raise HarnessError(f"delay_link.py did not start: {link.stderr()}")
        self.ip(self.ns_bridge, "addr", "add", BRIDGE_ADDRESS, "dev", "vb")
        for a in MARKET_ADDRESSES:
            self.ip(self.ns_market, "addr", "add", a, "dev", "vm")
        self.ip(self.ns_bridge, "link", "set", "vb", "up")
        self.ip(self.ns_market, "link", "set", "vm", "up")

    def name_market(self, address):
        """Where market.test points for the bridge; read when the bridge starts."""
        d = f"/etc/netns/{self.ns_bridge}"
        os.makedirs(d, exist_ok=True)
        with open(f"{d}/hosts", "w") as f:
            f.write(f"127.0.0.1\tlocalhost\n::1\tlocalhost\n{address}\t{HOST}\n")

    # --- what runs ----------------------------------------------------------------------------

    def start_market(self, *args):
        """fake-market in its namespace and the relay that brings the link to it."""
        market = Child("fake-market", in_namespace(self.ns_market, [
            self.market_binary, "--port", str(PORT), "--host", HOST,
            "--pki-dir", os.path.join(self.work, "pki"), *args]))
        self.children.append(market)
        first = Lines(market.proc.stdout, lambda raw: raw.decode().strip())
        if first.find(lambda l: True, 0, time.monotonic() + WAIT) is None:
            raise HarnessError(f"fake-market did not start: {market.stderr()}")
        if f"https://{SERVICE_HOST} " not in first.items[0][1]:
            raise HarnessError(f"fake-market: unexpected first line {first.items[0][1]!r}")
        self.market_lines = first
        self.market_relay = self.relay(self.ns_market, f"{MARKET_ADDRESS}:{PORT}", f"127.0.0.1:{PORT}")
        return market

    def market_said(self, prefix, timeout=WAIT):
        """The monotonic time fake-market wrote a line starting with `prefix` (its announcement of
        a held request: --hold-ticket, --hold-upgrade)."""
        lines = self.market_lines
        i = lines.find(lambda l: l.startswith(prefix), 0, time.monotonic() + timeout)
        if i is None:
            raise HarnessError(f"fake-market did not say {prefix!r} within {timeout} s")
        return lines.items[i][0]

    def relay(self, ns, listen, connect):
        r = Relay(ns, listen, connect)
        self.children.append(r)
        return r

    def start_bridge(self, fixture=False, log="info"):
        env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        env.update({
            "SOLVARINE_SERVICE_HOST": SERVICE_HOST,
            "SSL_CERT_FILE": os.path.join(self.work, "pki", "ca.pem"),
            "SOLVARINE_TEST_FIXTURE": "1" if fixture else "0",
            "SOLVARINE_DATA_DIR": self.data,
        })
        if log:
            env["SOLVARINE_LOG"] = log
        else:
            env.pop("SOLVARINE_LOG", None)
        if not os.path.exists(f"/etc/netns/{self.ns_bridge}/hosts"):
            self.name_market(MARKET_ADDRESS)
        self.bridge = Bridge(in_namespace(self.ns_bridge, [self.bridge_binary]), env)
        if self.bridge.event("ready", 0, time.monotonic() + WAIT) is None:
            raise HarnessError(f"the bridge did not start\n{self.bridge.stderr()}")
        return self.bridge

    def stop_bridge(self):
        status = self.bridge.close()
        if status is None:
            self.bridge.stop()
        b, self.bridge = self.bridge, None
        return status, b

    def live(self):
        """Normal mode, the stream up with its first batch, and one convert answered, so that the
        pool holds a warm connection."""
        b = self.bridge
        deadline = time.monotonic() + WAIT
        up = b.event("connection", 0, deadline, where=lambda d: d is True)
        if up is None:
            raise HarnessError(f"the stream did not come up within {WAIT} s\n{b.stderr()}")
        if b.event("rates", up + 1, deadline) is None:
            raise HarnessError(f"no rates after the stream came up\n{b.stderr()}")
        line, _ = b.call("convert", CONVERT)
        if "data" not in line:
            raise HarnessError(f"convert failed before any change: {line}\n{b.stderr()}")

    # --- changes ------------------------------------------------------------------------------

    def move_bridge(self, new_subnet=False, to="10.200.1.3/24"):
        """The bridge's side takes a new address, `to` in the same subnet; packets for the old
        one are dropped from now on. With `new_subnet` it moves to 10.200.2.1/24 and reaches the
        market through the market's address there, as after a switch to another network."""
        self.ip(self.ns_bridge, "addr", "del", self.bridge_address, "dev", "vb")
        if new_subnet:
            self.bridge_address = "10.200.2.1/24"
            self.ip(self.ns_bridge, "addr", "add", self.bridge_address, "dev", "vb")
            self.ip(self.ns_bridge, "route", "add", "10.200.1.0/24", "via", "10.200.2.2", "dev", "vb")
        else:
            self.bridge_address = to
            self.ip(self.ns_bridge, "addr", "add", self.bridge_address, "dev", "vb")
