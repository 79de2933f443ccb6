#!/usr/bin/env python3
"""The bridge across network changes: whole-process tests in network namespaces made for the run.

    network_change.py SCENARIO --bridge BINARY --fake-market BINARY

Scenarios (tests/netns_harness.py draws the network):
  move         the bridge's address moves to another in the same subnet; packets for the old one
               are dropped. The stream must end (connection false) and come back with fresh
               rates, and a convert sent 1 s after the move must be answered.
  move-subnet  the same, to an address in another subnet with a route to the market.
  unrelated    an interface with an address of its own comes and goes, the bridge's side gains
               an IPv4 address on another subnet and an IPv6 one, and address lifetimes are
               refreshed (its own included): the stream stays up with no connection event, and
               a convert is answered on the warm connection.
  reroute      the bridge keeps its address while the route to the market changes: first to a
               path that still works (the stream must pass its check with no connection event),
               then into a black hole (the stream must end at once), then back (the stream must
               return without waiting out its back-off), and last to a path where the market's
               packets no longer arrive (the stream's keep-alive probes must end it long before
               its read deadline).
  silent       a relay on the bridge's loopback stops forwarding every connection it holds,
               with no event of any kind; new connections still work. A convert that meets the
               pooled connection must be answered, within a bound far under the request limit.
  move-during-upgrade
               the address moves; the market holds the upgrade of the stream that comes back
               for 3 s, and 1 s into the hold the address moves again. The stream must be back
               with fresh rates soon after the second move, not after the handshake's deadline.
  move-during-ticket
               the same with the stream's ticket request held.
  move-burst   as move-during-upgrade, and the address moves once more a second after the
               second move, when the stream is back: that change must be judged too.

Bounds are generous (a loaded two-core machine, the sanitizer build); the figures themselves come
from bench/network_change.py. Exit status: 0 passed, 1 failed, 77 when this machine does not
allow network namespaces (not root).
"""

import argparse
import os
import signal
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns_harness as nh
from netns_harness import CONVERT

# Bounds of the tests, in seconds after the change: well inside the 65-s read deadline and the
# 18-s request limit, so that the behaviour of today (the stream ends only at the deadline, a
# convert waits out the request limit and fails) cannot pass.
CONNECTION_FALSE = 10
CONNECTION_TRUE = 20
FRESH_RATES = 25
CONVERT_AFTER_MOVE = 5  # from sending it, 1 s after the move
CONVERT_SILENT = 12     # the goal is 8 s; the rest is room for a loaded machine
CONVERT_WARM = 5
QUIET_WATCH = 10        # how long nothing may happen after an unrelated change
BACK_OFF_GROWN = 16     # failed attempts into a black hole: the back-off has grown to 20 s
CONNECTION_BACK = 8     # after the route came back; the back-off alone would take up to 20 s
COMMAND_LIMIT = 30      # a command's own limit is 25 s: its answer, or failure, comes by then
# A move while the stream is being set up: back with fresh rates this long after the last move
# (the handshake's own deadline is 15 s, the ticket request's 18 s).
BACK_AFTER_SETUP_MOVE = 5
STAYS_UP = 3            # how long a stream that came back is watched for staying up
HOLD = 3000             # ms the market holds the stream's ticket or upgrade
HELD_PATHS = {"ticket": ("--hold-ticket", "/api/v1/desktop/ws-ticket"),
              "upgrade": ("--hold-upgrade", "/market/ws")}


class Timeline:
    """The bridge's lines from the moment `t0` on, in seconds after it."""

    def __init__(self, bridge, t0):
        self.bridge = bridge
        self.t0 = t0

    def lines(self):
        return [(t - self.t0, line) for t, line in self.bridge.lines.items if t >= self.t0]

    def events(self, name):
        return [(t, line["data"]) for t, line in self.lines() if line.get("event") == name]

    def first(self, name, after=0.0, where=lambda data: True):
        return next((t for t, d in self.events(name) if t >= after and where(d)), None)

    def down_and_up(self):
        """When the stream went down (the first connection false) and came back (the first
        true after it); None for what has not happened."""
        down = self.first("connection", where=lambda d: d is False)
        up = None if down is None else self.first("connection", down, where=lambda d: d is True)
        return down, up

    def back(self):
        """The stream's last coming back, with fresh rates, as (connection true, rates after it);
        None while the last connection event is not a true with rates after it."""
        connection = self.events("connection")
        if not connection or connection[-1][1] is not True:
            return None
        rates = self.first("rates", connection[-1][0])
        return None if rates is None else (connection[-1][0], rates)

    def watch(self, until, done=lambda: False):
        """Reads lines until `until` seconds after t0, or earlier once `done()`."""
        while time.monotonic() < self.t0 + until and not done():
            if not self.bridge.lines.read_until(min(self.t0 + until, time.monotonic() + 0.2)):
                break


def convert_outcome(answer, took):
    if answer is None:
        return "no answer"
    if "data" in answer:
        return f"answered after {took:.2f} s"
    return f"failed after {took:.2f} s with {answer.get('error')!r}"


# --- observations: what the bridge did, shared with the benchmark -----------------------------

def observe_move(lab, new_subnet, horizon):
    """Moves the bridge's address under a live stream and sends a convert 1 s later. Watches
    until the stream is back with fresh rates or `horizon` s after the move."""
    b = lab.bridge
    lab.live()
    log = len(b.errors)
    t0 = time.monotonic()
    lab.move_bridge(new_subnet)
    time.sleep(max(0.0, t0 + 1 - time.monotonic()))
    sent = b.send("convert", CONVERT)
    answer, took = b.answer(sent, timeout=COMMAND_LIMIT)
    tl = Timeline(b, t0)
    back = lambda: (up := tl.down_and_up()[1]) is not None and tl.first("rates", up) is not None
    tl.watch(horizon, back)
    down, up = tl.down_and_up()
    return {
        "timeline": tl,
        "false": down,
        "true": up,
        "rates after false": tl.first("rates", down) if down is not None else None,
        "rates after true": tl.first("rates", up) if up is not None else None,
        "convert sent": sent[1] - t0,
        "convert": answer,
        "convert took": took,
        "log": log,
    }


def observe_move_during_setup(lab, held, again, horizon):
    """Moves the bridge's address under a live stream; the market holds the `held` ("ticket" or
    "upgrade") of the second stream, the one that comes back, and 1 s into the hold the address
    moves again; with `again`, once more a second after that. Times are from the last move;
    watches until the stream is back with fresh rates and STAYS_UP more, or `horizon`."""
    b = lab.bridge
    lab.live()
    log = len(b.errors)
    t0 = time.monotonic()
    lab.move_bridge()
    hold = lab.market_said(f"fake-market: holding request 2 of {HELD_PATHS[held][1]}")
    moves = []
    for n, to in enumerate(("10.200.1.4/24", "10.200.1.5/24")[:2 if again else 1]):
        time.sleep(max(0.0, hold + 1 + n - time.monotonic()))
        moves.append(time.monotonic())
        lab.move_bridge(to=to)
    tl = Timeline(b, moves[-1])
    tl.watch(horizon, lambda: tl.back() is not None)
    if tl.back() is not None:
        tl.watch(tl.back()[0] + STAYS_UP)
    back = tl.back()
    return {
        "timeline": tl,
        "hold": hold - t0,
        "moves": [m - t0 for m in moves],
        "true": back[0] if back else None,
        "rates after true": back[1] if back else None,
        "log": log,
    }


def observe_silent(lab):
    """The pooled connection and the stream go silent (a relay on the bridge's loopback stops
    forwarding them); a convert sent at once."""
    b = lab.bridge
    relay = lab.bridge_relay
    lab.live()
    before = relay.accepted()
    log = len(b.errors)
    t0 = time.monotonic()
    held = relay.stall()
    sent = b.send("convert", CONVERT)
    answer, took = b.answer(sent, timeout=COMMAND_LIMIT)
    return {"timeline": Timeline(b, t0), "held": held, "convert": answer, "convert took": took,
            "new connections": relay.accepted() - before, "log": log}


def silent_lab(lab):
    """market.test is 127.0.0.1 for the bridge, where a relay forwards to the market across the
    link."""
    lab.name_market("127.0.0.1")
    lab.bridge_relay = lab.relay(lab.ns_bridge, f"127.0.0.1:{nh.PORT}", f"{nh.MARKET_ADDRESS}:{nh.PORT}")


# --- the tests ----------------------------------------------------------------------------------

def print_log(bridge, mark):
    """The bridge's diagnostics (SOLVARINE_LOG=info) from the change on: what it noticed, what it
    closed, whether the stream survived. Shown, not checked: the words are the log's to choose."""
    lines = bridge.errors[mark:]
    print("the bridge's diagnostics after the change:" + "".join(f"\n  {l}" for l in lines[:40]))


def late(what, at, bound):
    when = "never came" if at is None else f"came {at:.1f} s after the change"
    return f"{what} {when}; want within {bound} s"


def test_move(lab, new_subnet):
    lab.start_market()
    lab.start_bridge()
    o = observe_move(lab, new_subnet, FRESH_RATES)
    tl = o["timeline"]
    if o["true"] is not None:
        tl.watch(o["true"] + 5)  # the stream that came back must stay up
    failures = []
    connection = tl.events("connection")
    print(f"connection events after the move: {[(round(t, 1), d) for t, d in connection]}")
    print(f"convert sent {o['convert sent']:.1f} s after the move: "
          f"{convert_outcome(o['convert'], o['convert took'])}")
    print_log(lab.bridge, o["log"])
    if connection and connection[0][1] is not False:
        failures.append(f"the first connection event after the move is {connection[0][1]}, not false")
    if o["false"] is None or o["false"] > CONNECTION_FALSE:
        failures.append(late("connection false", o["false"], CONNECTION_FALSE))
    elif o["true"] is None or o["true"] > CONNECTION_TRUE:
        failures.append(late("connection true after the false", o["true"], CONNECTION_TRUE))
    elif o["rates after true"] is None or o["rates after true"] > FRESH_RATES:
        failures.append(late("rates after the stream came back", o["rates after true"], FRESH_RATES))
    if o["true"] is not None and tl.first("connection", o["true"], where=lambda d: d is False) is not None:
        failures.append("the stream went down again after it came back")
    answer = o["convert"]
    if answer is None or "data" not in answer or o["convert took"] > CONVERT_AFTER_MOVE:
        failures.append(f"convert sent 1 s after the move: {convert_outcome(answer, o['convert took'])}; "
                        f"want an answer within {CONVERT_AFTER_MOVE} s")
    return failures


def test_unrelated(lab):
    lab.start_market()
    b = lab.start_bridge()
    lab.live()
    before = lab.market_relay.accepted()
    log = len(b.errors)
    t0 = time.monotonic()
    # What a container runtime, a VPN client or IPv6 autoconfiguration does beside the
    # connection the bridge uses: an interface with an address of its own, more addresses on
    # the bridge's interface.
    lab.ip(lab.ns_bridge, "link", "add", "br-lab", "type", "bridge")
    lab.ip(lab.ns_bridge, "addr", "add", "10.201.0.1/24", "dev", "br-lab")
    lab.ip(lab.ns_bridge, "link", "set", "br-lab", "up")
    lab.ip(lab.ns_bridge, "addr", "add", "10.202.0.1/24", "dev", "vb")
    lab.ip(lab.ns_bridge, "addr", "add", "fd00:200:1::1/64", "dev", "vb", "nodad",
           "valid_lft", "7200", "preferred_lft", "3600")
    time.sleep(1)
    # Lifetimes refreshed on addresses that stay, the bridge's own among them, as a router
    # advertisement or a DHCP lease renewal does every few minutes: a new-address message each,
    # with nothing changed.
    lab.ip(lab.ns_bridge, "addr", "change", "fd00:200:1::1/64", "dev", "vb",
           "valid_lft", "7200", "preferred_lft", "3600")
    lab.ip(lab.ns_bridge, "addr", "change", nh.BRIDGE_ADDRESS, "dev", "vb",
           "valid_lft", "86400", "preferred_lft", "86400")
    time.sleep(1)
    lab.ip(lab.ns_bridge, "link", "del", "br-lab")
    last = time.monotonic() - t0
    time.sleep(1)
    answer, took = b.call("convert", CONVERT, timeout=COMMAND_LIMIT)
    tl = Timeline(b, t0)
    tl.watch(last + QUIET_WATCH)
    failures = []
    connection = tl.events("connection")
    rates = tl.events("rates")
    new = lab.market_relay.accepted() - before
    print(f"after the changes: connection events {[(round(t, 1), d) for t, d in connection]}, "
          f"{len(rates)} rates, {new} new connections; convert {convert_outcome(answer, took)}")
    print_log(b, log)
    if connection:
        failures.append(f"connection events after an unrelated change: {connection}")
    if not any(t > last for t, _ in rates):
        failures.append("no rates after the changes: the stream went quiet")
    if "data" not in answer or took > CONVERT_WARM:
        failures.append(f"convert after the changes: {convert_outcome(answer, took)}; want an answer "
                        f"within {CONVERT_WARM} s")
    if new:
        failures.append(f"{new} new connections to the market after an unrelated change (the stream "
                        f"or the pooled connection was given up)")
    return failures


def test_reroute(lab):
    lab.start_market()
    b = lab.start_bridge()
    lab.live()
    log = len(b.errors)
    market = f"{nh.MARKET_ADDRESS}/32"
    failures = []
    # Through a gateway that is the market itself: a change the watcher must report, on a path
    # that works.
    t0 = time.monotonic()
    lab.ip(lab.ns_bridge, "route", "add", market, "via", nh.MARKET_ADDRESS, "dev", "vb")
    tl = Timeline(b, t0)
    tl.watch(QUIET_WATCH)
    kept = tl.events("connection")
    answer, took = b.call("convert", CONVERT, timeout=COMMAND_LIMIT)
    print(f"working reroute: connection events {kept}; convert {convert_outcome(answer, took)}")
    if kept:
        failures.append(f"connection events after a reroute that works: {kept}")
    if "data" not in answer or took > CONVERT_AFTER_MOVE:
        failures.append(f"convert after a reroute that works: {convert_outcome(answer, took)}")
    if not any(t > 1 for t, _ in tl.events("rates")):
        failures.append("no rates after a reroute that works: the stream went quiet")

    t1 = time.monotonic()
    lab.ip(lab.ns_bridge, "route", "replace", "blackhole", market)
    tl = Timeline(b, t1)
    tl.watch(BACK_OFF_GROWN)
    down = tl.first("connection", where=lambda d: d is False)
    print(f"black hole: connection false {'never' if down is None else f'{down:.1f} s after'}")
    if down is None or down > CONNECTION_FALSE:
        failures.append(late("connection false after the route went into a black hole", down,
                             CONNECTION_FALSE))

    t2 = time.monotonic()
    lab.ip(lab.ns_bridge, "route", "del", market)
    tl = Timeline(b, t2)
    tl.watch(CONNECTION_BACK + 12, lambda: tl.first("connection", where=lambda d: d is True) is not None)
    up = tl.first("connection", where=lambda d: d is True)
    print(f"route back: connection true {'never' if up is None else f'{up:.1f} s after'}")
    if up is None or up > CONNECTION_BACK:
        failures.append(late("connection true after the route came back", up, CONNECTION_BACK))
        print_log(b, log)
        return failures
    tl.watch(up + 2)  # the first rates of the new stream

    # A route change after which nothing comes back: the market's packets to the bridge are
    # dropped on its side. The bridge keeps its address and its route, so only the probes can
    # tell.
    bridge = nh.BRIDGE_ADDRESS.split("/")[0] + "/32"
    t3 = time.monotonic()
    lab.ip(lab.ns_market, "route", "add", "blackhole", bridge)
    lab.ip(lab.ns_bridge, "route", "add", market, "via", nh.MARKET_ADDRESS, "dev", "vb")
    tl = Timeline(b, t3)
    tl.watch(CONNECTION_FALSE, lambda: tl.first("connection", where=lambda d: d is False) is not None)
    down = tl.first("connection", where=lambda d: d is False)
    print(f"one-way path: connection false {'never' if down is None else f'{down:.1f} s after'}")
    print_log(b, log)
    if down is None or down > CONNECTION_FALSE:
        failures.append(late("connection false once the market's packets stopped arriving", down,
                             CONNECTION_FALSE))
    lab.ip(lab.ns_market, "route", "del", "blackhole", bridge)
    return failures


def test_move_during_setup(lab, held, again=False):
    flag, _ = HELD_PATHS[held]
    lab.start_market(flag, f"2:{HOLD}")
    lab.start_bridge()
    o = observe_move_during_setup(lab, held, again, BACK_AFTER_SETUP_MOVE + 15)
    tl = o["timeline"]
    print(f"{held} held from {o['hold']:.1f} s after the first move; moved again at "
          f"{', '.join(f'{m:.1f}' for m in o['moves'])} s; connection events after the last move: "
          f"{[(round(t, 1), d) for t, d in tl.events('connection')]}")
    print_log(lab.bridge, o["log"])
    failures = []
    if o["true"] is None or o["true"] > BACK_AFTER_SETUP_MOVE:
        failures.append(late("connection true, to stay, after the last move", o["true"],
                             BACK_AFTER_SETUP_MOVE))
    elif o["rates after true"] > BACK_AFTER_SETUP_MOVE:
        failures.append(late("rates after the stream came back", o["rates after true"],
                             BACK_AFTER_SETUP_MOVE))
    return failures


def test_silent(lab):
    lab.start_market()
    silent_lab(lab)
    lab.start_bridge()
    o = observe_silent(lab)
    print(f"{o['held']} connections stalled; convert sent at once: "
          f"{convert_outcome(o['convert'], o['convert took'])}; {o['new connections']} new connections")
    print_log(lab.bridge, o["log"])
    failures = []
    if o["held"] < 2:
        failures.append(f"the relay held {o['held']} connections, want the stream and a pooled one")
    answer = o["convert"]
    if answer is None or "data" not in answer or o["convert took"] > CONVERT_SILENT:
        failures.append(f"convert on the silent pooled connection: "
                        f"{convert_outcome(answer, o['convert took'])}; "
                        f"want an answer within {CONVERT_SILENT} s on a fresh connection")
    return failures


TESTS = {
    "move": lambda lab: test_move(lab, new_subnet=False),
    "move-subnet": lambda lab: test_move(lab, new_subnet=True),
    "unrelated": test_unrelated,
    "reroute": test_reroute,
    "silent": test_silent,
    "move-during-upgrade": lambda lab: test_move_during_setup(lab, "upgrade"),
    "move-during-ticket": lambda lab: test_move_during_setup(lab, "ticket"),
    "move-burst": lambda lab: test_move_during_setup(lab, "upgrade", again=True),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("scenario", choices=sorted(TESTS))
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--fake-market", required=True)
    args = parser.parse_args()
    # ctest and Ctrl-C: leave through the cleanup.
    def interrupted(*_):
        print(f"{args.scenario}: interrupted (SIGTERM); cleaning up")
        sys.exit(1)

    signal.signal(signal.SIGTERM, interrupted)
    try:
        with nh.Lab(os.path.abspath(args.bridge), os.path.abspath(args.fake_market)) as lab:
            failures = TESTS[args.scenario](lab)
            if lab.bridge:
                status, bridge = lab.stop_bridge()
                if status != 0:
                    failures.append(f"the bridge did not end cleanly at the end of its input: "
                                    f"status {status}; its last words:\n{bridge.stderr(60)}")
    except nh.Refused as e:
        print(f"skipped: {e}")
        return nh.SKIP
    except nh.HarnessError as e:
        print(f"{args.scenario}: setting up failed: {e}")
        return 1
    for f in failures:
        print(f"FAIL {args.scenario}: {f}")
    if not failures:
        print(f"{args.scenario}: passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
