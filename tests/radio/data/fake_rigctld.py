#!/usr/bin/env python3
"""A stand-in for Hamlib's rigctld, for the rigctld link's tests.

Takes rigctld's own options after "--" (-m, -r, -s, -T, -t, -P, -C) and, before them, its behaviour:
  --log FILE        append one JSON line per start ({"args": [...]}) and per answered request
                    ({"served": n}) to FILE
  --exit-unless P@S exit at once with status 2 unless the serial port is P and the speed S (as a
                    radio that does not answer on that port or speed makes rigctld end)
  --listen-after S  wait S seconds before listening (a slow start)
  --answers A;B;..  the answers to successive "f" requests, the last one repeated; "SILENT" answers
                    nothing, anything else is sent as one line
It listens on the -T address (every interface when there is none) at the -t port, one client at a time.
"""
import argparse
import json
import socket
import sys
import time


def main():
    split = sys.argv.index("--")
    behaviour = argparse.ArgumentParser()
    behaviour.add_argument("--log")
    behaviour.add_argument("--exit-unless")
    behaviour.add_argument("--listen-after", type=float, default=0)
    behaviour.add_argument("--answers", default="14074000")
    own = behaviour.parse_args(sys.argv[1:split])
    rigctld = argparse.ArgumentParser()
    for option in ("-m", "-r", "-s", "-T", "-t", "-P", "-C"):
        rigctld.add_argument(option)
    args = rigctld.parse_args(sys.argv[split + 1:])

    def log(record):
        if own.log:
            with open(own.log, "a", encoding="utf-8") as out:
                out.write(json.dumps(record) + "\n")

    log({"args": sys.argv[split + 1:]})
    if own.exit_unless and own.exit_unless != f"{args.r}@{args.s}":
        sys.exit(2)
    time.sleep(own.listen_after)
    answers = own.answers.split(";")
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((args.T or "0.0.0.0", int(args.t)))
    server.listen(4)
    served = 0
    while True:
        client, _ = server.accept()
        with client, client.makefile("rb") as requests:
            for request in requests:
                if request.strip() != b"f":
                    continue
                answer = answers[min(served, len(answers) - 1)]
                served += 1
                log({"served": served})
                if answer != "SILENT":
                    client.sendall(answer.encode() + b"\n")


if __name__ == "__main__":
    main()
