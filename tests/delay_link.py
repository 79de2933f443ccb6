#!/usr/bin/env python3
"""An Ethernet link between two network namespaces that holds every frame for a fixed time.

    delay_link.py --delay-ms MS NAMESPACE_A:DEVICE_A NAMESPACE_B:DEVICE_B

Makes a tap device in each namespace, prints "ready" once both exist, and copies each frame
read from one to the other MS ms later, in order. The devices go away with this process; it
ends at the end of its standard input or on SIGTERM.

This kernel has no netem, so a round-trip time that requests can be counted in is made here:
every packet is late, the TCP handshake's included, which a relay at the TCP level cannot do
(the kernel completes the handshake before the relay sees the connection). Frames are copied
one at a time by a single thread: fine for the few kilobytes a second the bridge exchanges,
not a link for bulk transfers.
"""

import argparse
import collections
import ctypes
import fcntl
import os
import select
import signal
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TAP = 0x0002
IFF_NO_PI = 0x1000  # frames only, no packet-information header in front
CLONE_NEWNET = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)


def tap_in(namespace, device):
    """A tap device made inside `namespace` (a name under /run/netns): the tun driver attaches
    the device to the namespace the opener is in, so enter it first."""
    ns = os.open(f"/run/netns/{namespace}", os.O_RDONLY)
    try:
        if libc.setns(ns, CLONE_NEWNET) != 0:
            err = ctypes.get_errno()
            raise OSError(err, f"setns {namespace}: {os.strerror(err)}")
    finally:
        os.close(ns)
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", device.encode(), IFF_TAP | IFF_NO_PI))
    os.set_blocking(fd, False)
    return fd


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--delay-ms", type=float, required=True)
    parser.add_argument("a", metavar="NAMESPACE_A:DEVICE_A")
    parser.add_argument("b", metavar="NAMESPACE_B:DEVICE_B")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    a = tap_in(*args.a.split(":", 1))
    b = tap_in(*args.b.split(":", 1))
    delay = args.delay_ms / 1000
    # Frames waiting for their time, per device they go out of; the delay is the same for all,
    # so each queue is in due order.
    out = {a: collections.deque(), b: collections.deque()}
    peer = {a: b, b: a}
    stdin = sys.stdin.fileno()
    print("ready", flush=True)

    while True:
        now = time.monotonic()
        for fd, queue in out.items():
            while queue and queue[0][0] <= now:
                try:
                    os.write(fd, queue.popleft()[1])
                except OSError:
                    pass  # a device that is down drops the frame, as a wire would
        due = [q[0][0] for q in out.values() if q]
        timeout = max(0.0, min(due) - now) if due else None
        ready, _, _ = select.select([a, b, stdin], [], [], timeout)
        now = time.monotonic()
        for fd in ready:
            if fd == stdin:
                if not os.read(stdin, 4096):
                    return
                continue
            while True:
                try:
                    frame = os.read(fd, 65536)
                except (BlockingIOError, OSError):
                    break
                out[peer[fd]].append((now + delay, frame))


if __name__ == "__main__":
    main()
