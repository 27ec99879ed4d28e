#!/usr/bin/env python3
"""A fake DX-cluster / RBN telnet node on 127.0.0.1 for the spot worker tests.

Listens on --ports free ports and prints "PORT <n>" for each, then "READY". On every connection it
sends the --iac bytes (hex) and then the --prompt text (no line end; --prompt "" sends none), and
reports on standard output:
  OPEN <id> <port> <active>   a connection was accepted; <active>: connections open on all ports now
  RECV <id> <hex>             bytes received, exactly as they came
  CLOSED <id>                 the client closed or reset the connection
Commands on standard input act on the newest open connection ("NOCONN" when there is none); each
is acknowledged with "DONE <command>":
  send <hex>      those bytes
  line <text>     the text and CR LF
  burst <n>       n distinct "DX de" spot lines in one write
  long <n>        n bytes of "x" without a line end
  close           ends the connection in order (the node's side first)
Without commands the node stays silent. It ends when standard input closes.
"""

import argparse
import asyncio
import sys
import time


class Node:
    def __init__(self, iac, prompt):
        self.iac = iac
        self.prompt = prompt
        self.connections = {}
        self.next_id = 1
        self.burst_count = 0

    def say(self, text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    async def serve(self, reader, writer):
        ident = self.next_id
        self.next_id += 1
        self.connections[ident] = writer
        port = writer.get_extra_info("sockname")[1]
        self.say("OPEN %d %d %d" % (ident, port, len(self.connections)))
        try:
            writer.write(self.iac + self.prompt)
            await writer.drain()
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                self.say("RECV %d %s" % (ident, data.hex()))
        except (ConnectionResetError, BrokenPipeError):
            pass
        finally:
            self.connections.pop(ident, None)
            self.say("CLOSED %d" % ident)
            writer.close()

    def spot_lines(self, n):
        hhmm = time.strftime("%H%M", time.gmtime())
        out = []
        for _ in range(n):
            self.burst_count += 1
            k = self.burst_count
            call = "JA1%s" % "".join(chr(ord("A") + (k // 26 ** i) % 26) for i in range(3))
            out.append("DX de JA1ZZZ-#: %.1f %s CW 12 dB %sZ\r\n" % (7000 + k % 150, call, hhmm))
        return "".join(out).encode()

    def command(self, line):
        verb, _, rest = line.rstrip("\n").partition(" ")
        if not self.connections:
            self.say("NOCONN")
            self.say("DONE %s" % verb)
            return
        writer = self.connections[max(self.connections)]
        if verb == "send":
            writer.write(bytes.fromhex(rest))
        elif verb == "line":
            writer.write(rest.encode() + b"\r\n")
        elif verb == "burst":
            writer.write(self.spot_lines(int(rest)))
        elif verb == "long":
            writer.write(b"x" * int(rest))
        elif verb == "close":
            writer.write_eof()
        self.say("DONE %s" % verb)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ports", type=int, default=1)
    parser.add_argument("--iac", default="")
    parser.add_argument("--prompt", default="Please enter your call: ")
    args = parser.parse_args()

    node = Node(bytes.fromhex(args.iac), args.prompt.encode())
    servers = []
    for _ in range(args.ports):
        server = await asyncio.start_server(node.serve, "127.0.0.1", 0)
        servers.append(server)
        node.say("PORT %d" % server.sockets[0].getsockname()[1])
    node.say("READY")

    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        node.command(line.decode())
    for server in servers:
        server.close()


if __name__ == "__main__":
    asyncio.run(main())
