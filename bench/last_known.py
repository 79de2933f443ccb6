#!/usr/bin/env python3
"""What keeping the last-known quotes costs: writes to disk, and time to the "ready" line.

    bench/last_known.py [--bridge build/solvarine-bridge] [--fake-market build/fake-market]
                        [--minutes 10] [--tick-ms 3000] [--runs 200] [PART ...]

Parts (both by default):
  startup  process start to the "ready" line in normal mode (standard input closed at once, the
           service out of reach on a closed loopback port), with six assets selected, once with
           a full last_rates.json (six quotes from each of the four sources, names and units as
           the service sends them) and once with none: hyperfine, --runs runs each, the two
           commands interleaved in rounds of 20 so that a change in the machine's load falls on
           both alike.
  writes   a live run of --minutes minutes against fake-market moving every price every --tick-ms
           (a stream batch each time): how often last_rates.json was written, counted from the
           bridge's own debug lines ("saved .../last_rates.json"), the final write after the
           input ends included, with the gaps between writes.

Needs the release build with fake-market:
  cmake --preset release -DSOLVARINE_FAKE_MARKET=ON
  cmake --build build --target solvarine-bridge fake-market
and hyperfine for the startup part. Prints the load average before and after.
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSETS = ["usd-irt", "eur-irt", "gold-18k", "coin-emami", "bitcoin", "tether"]
SOURCES = ["kovalic", "tgju", "bonbast", "talair"]


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def full_cache():
    """last_rates.json as the bridge writes it after a session on each source."""
    with open(os.path.join(ROOT, "assets", "catalog.json"), encoding="utf-8") as f:
        catalog = {item["id"]: item for item in json.load(f)}
    sources = {}
    for n, source in enumerate(SOURCES):
        rates = []
        for i, asset in enumerate(ASSETS):
            item = catalog[asset]
            rates.append({"id": asset, "name": item["name"], "name_en": item["name_en"], "unit": item["unit"],
                          "unit_en": item["unit_en"], "price": 60000.25 * (i + 1) + n,
                          "change_percent": -0.37, "observed_at": "2025-03-21T05:30:12Z", "is_stale": False,
                          "stale_after_seconds": 0})
        sources[source] = {"saved_at": "2025-03-21T05:34:50Z", "rates": rates}
    return json.dumps({"version": 1, "sources": sources}, ensure_ascii=False, indent=2)


def startup(args, work):
    for name, cache in (("none", None), ("full", full_cache())):
        d = os.path.join(work, name)
        os.makedirs(d)
        with open(os.path.join(d, "settings.json"), "w") as f:
            json.dump({"assets": ASSETS}, f)
        if cache:
            with open(os.path.join(d, "last_rates.json"), "w", encoding="utf-8") as f:
                f.write(cache)
            print(f"full cache: {len(cache.encode())} bytes")
    host = f"localhost:{closed_port()}"
    env = dict(os.environ, SOLVARINE_TEST_FIXTURE="0", SOLVARINE_SERVICE_HOST=host)
    env.pop("SOLVARINE_LOG", None)
    results = {"none": [], "full": []}
    rounds = max(1, args.runs // 20)
    for r in range(rounds):
        for name in (("none", "full") if r % 2 == 0 else ("full", "none")):
            out = os.path.join(work, f"{name}-{r}.json")
            subprocess.run(["hyperfine", "-N", "--warmup", "3", "--runs", "20", "--export-json", out,
                            "--style", "none", args.bridge],
                           env=dict(env, SOLVARINE_DATA_DIR=os.path.join(work, name)), check=True,
                           stdout=subprocess.DEVNULL)
            with open(out) as f:
                results[name] += json.load(f)["results"][0]["times"]
    for name in ("none", "full"):
        times = sorted(results[name])
        mean = sum(times) / len(times)
        sd = (sum((t - mean) ** 2 for t in times) / (len(times) - 1)) ** 0.5
        median = times[len(times) // 2]
        print(f"start to ready, {name:4} cache: mean {mean * 1000:.2f} ± {sd * 1000:.2f} ms, "
              f"median {median * 1000:.2f} ms ({len(times)} runs)")
        results[name] = (mean, median)
    print(f"full versus none: mean {100 * (results['full'][0] / results['none'][0] - 1):+.1f} %, "
          f"median {100 * (results['full'][1] / results['none'][1] - 1):+.1f} %")
    # The bridge must have started on the cache, not beside it.
    ready = subprocess.run([args.bridge], env=dict(env, SOLVARINE_DATA_DIR=os.path.join(work, "full")),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True).stdout
    last = json.loads(ready.splitlines()[0])["data"]["last_rates"]
    assert last and len(last["rates"]) == len(ASSETS), ready[:300]


def writes(args, work):
    market = subprocess.Popen([args.fake_market, "--port", "0", "--pki-dir", os.path.join(work, "pki"),
                               "--tick-ms", str(args.tick_ms)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        found = re.search(r"serving https://(\S+) \(use SSL_CERT_FILE=(\S+)\)", market.stdout.readline())
        if not found:
            sys.exit("fake-market did not start")
        host, ca = found.groups()
        env = dict(os.environ, SOLVARINE_TEST_FIXTURE="0", SOLVARINE_SERVICE_HOST=host, SSL_CERT_FILE=ca,
                   SOLVARINE_DATA_DIR=os.path.join(work, "live"), SOLVARINE_LOG="debug")
        bridge = subprocess.Popen([args.bridge], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        batches = []
        saves = []
        start = time.monotonic()

        def read_out():
            for line in bridge.stdout:
                if '"event":"rates"' in line:
                    batches.append(time.monotonic() - start)

        def read_err():
            for line in bridge.stderr:
                if "debug: data: saved " in line and line.rstrip().endswith("last_rates.json"):
                    saves.append(time.monotonic() - start)

        threads = [threading.Thread(target=read_out), threading.Thread(target=read_err)]
        for t in threads:
            t.start()
        time.sleep(args.minutes * 60)
        during = len(saves)
        bridge.stdin.close()
        bridge.wait(timeout=30)
        for t in threads:
            t.join()
    finally:
        market.terminate()
        market.wait()
    gaps = [b - a for a, b in zip(saves, saves[1:during])]
    print(f"live run of {args.minutes} min, a price move every {args.tick_ms} ms: {len(batches)} rates events, "
          f"last_rates.json written {during} times while batches flowed and {len(saves) - during} after the input "
          f"ended")
    if gaps:
        print(f"gaps between writes: {min(gaps):.1f} to {max(gaps):.1f} s; first write {saves[0]:.1f} s "
              f"after start")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("parts", nargs="*", metavar="PART", help="startup, writes (both when none is given)")
    parser.add_argument("--bridge", default=os.path.join(ROOT, "build", "solvarine-bridge"))
    parser.add_argument("--fake-market", default=os.path.join(ROOT, "build", "fake-market"))
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--tick-ms", type=int, default=3000)
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()
    parts = args.parts or ["startup", "writes"]
    if set(parts) - {"startup", "writes"}:
        parser.error(f"unknown part: {sorted(set(parts) - {'startup', 'writes'})}")
    print(f"load average before: {loadavg()}")
    work = tempfile.mkdtemp(prefix="last-known-bench-")
    try:
        for part in parts:
            {"startup": startup, "writes": writes}[part](args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"load average after: {loadavg()}")


if __name__ == "__main__":
    main()
