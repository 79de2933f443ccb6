#!/usr/bin/env python3
"""A TCP relay that can go silent on the connections it holds.

    tcp_relay.py --listen HOST:PORT --connect HOST:PORT

Forwards each connection accepted on --listen to a new connection to --connect, both ways, and
prints "listening HOST:PORT" once it accepts. Commands on standard input, one a line, each
answered with one line on standard output:

    stall   stop forwarding on every connection held now, in both directions, without closing
            anything; connections accepted later are forwarded as usual  -> "stalled N"
    count   -> "accepted N", the connections accepted so far

A stalled connection is what a path that died without a word looks like from the client's end
when the kernel beside it still answers: the client's requests are acknowledged (until the
relay's receive buffer fills) and nothing ever comes back, no reset, no FIN. TCP keep-alive
probes are answered too, so only a bound on the wait for a reply can notice it. The relay ends
at the end of its standard input or on SIGTERM.
"""

import argparse
import asyncio
import signal
import sys


def address(text):
    host, _, port = text.rpartition(":")
    return host.strip("[]"), int(port)


class Relay:
    def __init__(self, upstream):
        self.upstream = upstream
        self.accepted = 0
        self.held = []  # (pumps, writers) of every connection forwarding now
        self.silent = []  # the writers of stalled connections, kept open for the relay's life

    async def serve(self, reader, writer):
        self.accepted += 1
        try:
            up_reader, up_writer = await asyncio.open_connection(*self.upstream)
        except OSError:
            writer.close()
            return
        pumps = [asyncio.create_task(self.pump(reader, up_writer)),
                 asyncio.create_task(self.pump(up_reader, writer))]
        entry = (pumps, [writer, up_writer])
        self.held.append(entry)
        try:
            await asyncio.gather(*pumps, return_exceptions=True)
        except asyncio.CancelledError:
            return  # the relay is ending
        if entry in self.held:  # ended by a peer, not stalled: let both ends go
            self.held.remove(entry)
            writer.close()
            up_writer.close()

    @staticmethod
    async def pump(reader, writer):
        try:
            while data := await reader.read(65536):
                writer.write(data)
                await writer.drain()
            if writer.can_write_eof():
                writer.write_eof()
        except OSError:
            pass

    def stall(self):
        stalled, self.held = self.held, []
        for pumps, writers in stalled:
            for p in pumps:
                p.cancel()
            # Not reading any more: the kernel acknowledges until the receive buffer is full,
            # then closes the window, as a peer that stopped reading does.
            for w in writers:
                if not w.transport.is_closing():
                    w.transport.pause_reading()
            self.silent.extend(writers)
        return len(stalled)


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listen", type=address, required=True)
    parser.add_argument("--connect", type=address, required=True)
    args = parser.parse_args()
    relay = Relay(args.connect)
    server = await asyncio.start_server(relay.serve, *args.listen, reuse_address=True)
    loop = asyncio.get_running_loop()
    done = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, lambda: done.done() or done.set_result(None))
    print(f"listening {args.listen[0]}:{args.listen[1]}", flush=True)

    commands = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(commands), sys.stdin)
    reading = asyncio.ensure_future(commands.readline())
    while True:
        await asyncio.wait([reading, done], return_when=asyncio.FIRST_COMPLETED)
        if done.done():
            break
        line = reading.result()
        if not line:
            break
        command = line.decode().strip()
        if command == "stall":
            print(f"stalled {relay.stall()}", flush=True)
        elif command == "count":
            print(f"accepted {relay.accepted}", flush=True)
        elif command:
            print(f"unknown command {command}", flush=True)
        reading = asyncio.ensure_future(commands.readline())
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
