#!/usr/bin/env python3
"""How the bridge fares across network changes, and how often it wakes up when idle.

    bench/network_change.py [--bridge build/solvarine-bridge] [--fake-market build/fake-market]
                            [--rtt-ms 100] [--idle-seconds 60] [--runs 5]
                            [--slow-seconds 10,15] [PART ...]

Parts (all by default), each in the network namespaces of tests/netns_harness.py (root):
  idle    context switches a second of the bridge's threads over --idle-seconds, in fixture mode
          and in live mode against fake-market with a quiet stream (quotes every hour and no
          announcements, so only the service's pings and the bridge's news polls, each every
          30 s, come on top of the periodic tasks).
          Summed over /proc/PID/task/*/status (voluntary + involuntary), sampled every second
          by this script, so a thread that lives less than a second between two samples is
          missed.
  rtt     a convert on a fresh connection and on a warm one, counted in round trips of a link
          that holds every frame --rtt-ms/2 each way (tests/delay_link.py), against the same
          link with no delay. The round trip is measured, not assumed: the median time of a TCP
          connect across the link. The bridge runs in fixture mode, so the first convert of a
          process is the first request it makes (a connection of its own: TCP, TLS and HTTP);
          the next ones reuse it. Its identity is made in a run before, so no enrolment counts.
          The namespaces use a congestion control that does not pace: with a host's BBR the
          market's side spreads its reply (7 segments) over a fifth of the round trip, a cost
          of the service's end that would be counted against the bridge.
  move    on the same delayed link, the bridge's address moves under a live stream (within the
          subnet, then to another subnet): time to connection false, to connection true, to the
          next fresh rates, and the answer to a convert sent 1 s after the move.
  silent  a relay on the bridge's loopback stops forwarding every connection it holds, no event
          of any kind: the answer to a convert sent at once, and when the stream notices.
 slow    a service that answers every price request after D seconds (fake-market --slow
          /prices:D, for each D of --slow-seconds), met on a kept connection: in fixture mode a
          history request (not slowed) enrols and leaves a kept connection, then a convert is
          timed and the connections it opened counted at the market's relay (each request sent
          again goes on a new one). --runs bridge processes per D.
  setup   on the same delayed link, the address moves under a live stream, the market holds the
          next stream's upgrade (then, in a second lab, its ticket request) 3 s, and 1 s into
          the hold the address moves again; and the upgrade case with one more move a second
          after the second: times from the last move to connection true and to fresh rates.

Needs the release build with fake-market:
  cmake --preset release -DSOLVARINE_FAKE_MARKET=ON
  cmake --build build --target solvarine-bridge fake-market
Run it on a machine as idle as can be; it prints the load average before and after.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
import netns_harness as nh
import network_change as nc
from netns_harness import CONVERT

MOVE_HORIZON = 150    # today's stream ends only at its 65-s read deadline, then waits 5 s
SILENT_HORIZON = 100


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def seconds(t):
    return "never" if t is None else f"{t:.2f} s"


# --- idle ---------------------------------------------------------------------------------------

def switches_per_second(bridge, duration):
    """Context switches a second of all the bridge's threads over `duration` s, and each
    thread's count in that time (in order of creation), from samples taken every second; a
    thread that appears counts from zero."""
    first = bridge.context_switches()
    last = dict(first)
    start = time.monotonic()
    while time.monotonic() < start + duration:
        time.sleep(min(1.0, start + duration - time.monotonic()))
        last.update(bridge.context_switches())
    took = time.monotonic() - start
    each = [last[t] - first.get(t, 0) for t in sorted(last)]
    return sum(each) / took, each


def idle(args):
    rows = []
    with nh.Lab(args.bridge, args.fake_market) as lab:
        b = lab.start_bridge(fixture=True, log=None)
        time.sleep(5)  # start-up settles
        rows.append(("fixture mode", *switches_per_second(b, args.idle_seconds)))
        lab.stop_bridge()
        # Quotes once an hour and no announcements, so that the window holds only what an idle
        # bridge does: the service's pings and the bridge's own polls, both every 30 s.
        quiet = os.path.join(lab.work, "no-announcements.json")
        with open(quiet, "w") as f:
            f.write("[]")
        lab.start_market("--tick-ms", "3600000", "--announcements", quiet)
        b = lab.start_bridge(log=None)
        up = b.event("connection", 0, time.monotonic() + nh.WAIT, where=lambda d: d is True)
        if up is None or b.event("rates", up + 1, time.monotonic() + nh.WAIT) is None:
            raise nh.HarnessError("live mode: the stream did not come up")
        time.sleep(5)
        rows.append(("live mode, quiet stream", *switches_per_second(b, args.idle_seconds)))
    print(f"\nidle wake-ups over {args.idle_seconds:g} s")
    for name, rate, each in rows:
        print(f"  {name:24} {rate:5.2f} context switches/s   per thread: {' '.join(map(str, each))}")


# --- rtt ----------------------------------------------------------------------------------------

def measure_rtt(lab, n=15):
    """Median TCP connect time from the bridge's namespace to the market's relay: one round
    trip across the link, with the delay tool's own cost in it as every request has."""
    code = ("import socket, time\n"
            f"for _ in range({n}):\n"
            "    t = time.monotonic()\n"
            f"    s = socket.create_connection(('{nh.MARKET_ADDRESS}', {nh.PORT}))\n"
            "    print(time.monotonic() - t)\n"
            "    s.close()\n"
            "    time.sleep(0.05)\n")
    r = nh.run("ip", "netns", "exec", lab.ns_bridge, nh.PYTHON, "-c", code)
    times = [float(x) for x in r.stdout.split()][1:]  # the first one also waits for ARP
    return statistics.median(times)


def convert_ok(line):
    if "data" not in line:
        raise nh.HarnessError(f"convert failed: {line}")


def convert_times(args, delay_ms):
    """The link's round trip, and the times of converts on fresh and on warm connections, with
    every frame held `delay_ms` each way."""
    with nh.Lab(args.bridge, args.fake_market, delay_ms=delay_ms) as lab:
        lab.start_market()
        round_trip = measure_rtt(lab)
        b = lab.start_bridge(fixture=True, log=None)  # enrols: not measured
        convert_ok(b.call("convert", CONVERT)[0])
        lab.stop_bridge()
        fresh, warm = [], []
        for _ in range(args.runs):
            b = lab.start_bridge(fixture=True, log=None)
            line, took = b.call("convert", CONVERT)
            convert_ok(line)
            fresh.append(took)
            for _ in range(10):
                line, took = b.call("convert", CONVERT)
                convert_ok(line)
                warm.append(took)
            lab.stop_bridge()
    return round_trip, statistics.median(fresh), statistics.median(warm)


def rtt(args):
    # Twice, on a link with no delay and on one with the round trip asked for: the difference
    # of the times over the difference of the round trips counts the round trips a convert
    # waits for, whatever the work on either end costs (which a loaded machine makes large).
    near = convert_times(args, 0)
    far = convert_times(args, args.rtt_ms / 2)
    extra = far[0] - near[0]
    print(f"\nconverts (medians; {args.runs} bridge processes, each one fresh convert and 10 warm ones)")
    print(f"  {'':18} {'no delay':>10} {'delayed':>10}   round trips")
    print(f"  {'link round trip':18} {near[0] * 1000:7.1f} ms {far[0] * 1000:7.1f} ms")
    for i, name in ((1, "fresh connection"), (2, "warm connection")):
        print(f"  {name:18} {near[i] * 1000:7.1f} ms {far[i] * 1000:7.1f} ms   "
              f"{(far[i] - near[i]) / extra:4.2f} (delayed time / round trip: {far[i] / far[0]:4.2f})")


# --- slow ---------------------------------------------------------------------------------------

def slow(args):
    print(f"\nevery price answer takes D seconds; a convert on a kept connection ({args.runs} runs)")
    for late in args.slow_seconds:
        with nh.Lab(args.bridge, args.fake_market) as lab:
            lab.start_market("--slow", f"/prices:{int(late * 1000)}")
            outcomes = []
            for _ in range(args.runs):
                b = lab.start_bridge(fixture=True, log=None)
                line, _ = b.call("history", {"asset": "usd-irt", "days": 7})
                if "data" not in line:
                    raise nh.HarnessError(f"history failed: {line}")
                before = lab.market_relay.accepted()
                answer, took = b.call("convert", CONVERT, timeout=nc.COMMAND_LIMIT)
                outcomes.append((nc.convert_outcome(answer, took), lab.market_relay.accepted() - before))
                lab.stop_bridge()
        print(f"  D = {late:g} s:")
        for outcome, new in outcomes:
            print(f"    {outcome}; {new} new connections")


# --- move and silent ----------------------------------------------------------------------------

def in_rtt(t, round_trip):
    return "" if t is None or round_trip is None else f" = {t / round_trip:.1f} round trips"


def move(args):
    print(f"\naddress moves under a live stream ({args.rtt_ms} ms round trip)")
    for new_subnet in (False, True):
        with nh.Lab(args.bridge, args.fake_market, delay_ms=args.rtt_ms / 2) as lab:
            lab.start_market()
            round_trip = measure_rtt(lab)
            lab.start_bridge(log=None)
            o = nc.observe_move(lab, new_subnet, MOVE_HORIZON)
        print(f"  {'to another subnet' if new_subnet else 'within the subnet'}:")
        print(f"    connection false        {seconds(o['false'])}")
        print(f"    connection true         {seconds(o['true'])}")
        print(f"    rates after the false   {seconds(o['rates after false'])}")
        print(f"    rates after the true    {seconds(o['rates after true'])}")
        print(f"    convert sent at {o['convert sent']:.2f} s: "
              f"{nc.convert_outcome(o['convert'], o['convert took'])}"
              f"{in_rtt(o['convert took'], round_trip) if o['convert'] and 'data' in o['convert'] else ''}")


def setup(args):
    print(f"\nthe address moves again while the stream is being set up ({args.rtt_ms} ms round trip; "
          f"times from the last move)")
    for held, again in (("upgrade", False), ("ticket", False), ("upgrade", True)):
        with nh.Lab(args.bridge, args.fake_market, delay_ms=args.rtt_ms / 2) as lab:
            lab.start_market(nc.HELD_PATHS[held][0], f"2:{nc.HOLD}")
            lab.start_bridge(log=None)
            o = nc.observe_move_during_setup(lab, held, again, MOVE_HORIZON)
        name = f"{held} held" + (", then one more move" if again else "")
        print(f"  {name:32} connection true {seconds(o['true'])}, "
              f"fresh rates {seconds(o['rates after true'])}")


def silent(args):
    with nh.Lab(args.bridge, args.fake_market, delay_ms=args.rtt_ms / 2) as lab:
        lab.start_market()
        round_trip = measure_rtt(lab)
        nc.silent_lab(lab)
        lab.start_bridge(log=None)
        o = nc.observe_silent(lab)
        tl = o["timeline"]
        tl.watch(SILENT_HORIZON, lambda: tl.down_and_up()[1] is not None)
        down, up = tl.down_and_up()
    answered = o["convert"] and "data" in o["convert"]
    print(f"\nevery held connection goes silent ({o['held']} stalled; {args.rtt_ms} ms round trip)")
    print(f"  convert sent at once: {nc.convert_outcome(o['convert'], o['convert took'])}"
          f"{in_rtt(o['convert took'], round_trip) if answered else ''}")
    print(f"  stream: connection false {seconds(down)}, true again {seconds(up)} "
          f"(watched {SILENT_HORIZON} s)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("parts", nargs="*", metavar="PART",
                        help="idle, rtt, move, silent, slow or setup (default: all)")
    parser.add_argument("--bridge", default=os.path.join(ROOT, "build", "solvarine-bridge"))
    parser.add_argument("--fake-market", default=os.path.join(ROOT, "build", "fake-market"))
    parser.add_argument("--rtt-ms", type=float, default=100)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--runs", type=int, default=5,
                        help="bridge processes for the fresh convert, and for each slow service")
    parser.add_argument("--slow-seconds", default="10,15",
                        type=lambda text: [float(x) for x in text.split(",")],
                        help="how late the slow service answers price requests, in seconds")
    args = parser.parse_args()
    parts = {"idle": idle, "rtt": rtt, "move": move, "silent": silent, "slow": slow,
             "setup": setup}  # in this order
    args.parts = args.parts or list(parts)
    if set(args.parts) - set(parts):
        parser.error(f"parts are {', '.join(parts)}")
    args.bridge, args.fake_market = os.path.abspath(args.bridge), os.path.abspath(args.fake_market)
    for f in (args.bridge, args.fake_market):
        if not os.access(f, os.X_OK):
            sys.exit(f"network_change: {f} is missing (see the comment at the top)")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    print(f"bridge {args.bridge}; load average {loadavg()}; {os.cpu_count()} processors")
    try:
        for name, part in parts.items():
            if name in args.parts:
                part(args)
    except nh.Refused as e:
        sys.exit(f"network_change: {e}")
    print(f"\nload average at the end {loadavg()}")


if __name__ == "__main__":
    main()
