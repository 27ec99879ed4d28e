#!/usr/bin/env python3
"""A fake Icom transceiver on one end of a pseudo-terminal pair, for the radio link's tests.

Address 94, frequency 14,074,000 Hz. Every frame addressed to it is echoed (as on a CI-V bus),
then: 03 is answered with the frequency in BCD, 05 takes the frequency and is answered FB, anything
else FA. Each frame received is logged on standard output as "RX <hex bytes>".
Standard input takes commands, one a line: "silent" (stop answering and echoing), "answer" (answer
again), "send <hex bytes>" (write raw bytes). "READY" is printed once the device is open.
"""
import os
import select
import sys

ADDRESS = 0x94


def bcd(hz):
    digits = f"{int(hz):010d}"[::-1]
    return bytes(int(digits[i + 1]) << 4 | int(digits[i]) for i in range(0, 10, 2))


def from_bcd(data):
    hz = 0
    for i, b in enumerate(data[:5]):
        hz += (b & 0x0F) * 10 ** (2 * i) + (b >> 4) * 10 ** (2 * i + 1)
    return hz


def main():
    device = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
    frequency = 14_074_000
    silent = False
    buffer = b""
    stdin = sys.stdin.fileno()
    print("READY", flush=True)
    while True:
        readable, _, _ = select.select([device, stdin], [], [])
        if stdin in readable:
            line = sys.stdin.readline()
            if not line:
                return
            command, _, argument = line.strip().partition(" ")
            if command == "silent":
                silent = True
            elif command == "answer":
                silent = False
            elif command == "send":
                os.write(device, bytes.fromhex(argument))
            print("OK " + command, flush=True)
        if device in readable:
            buffer += os.read(device, 256)
            while True:
                start = buffer.find(b"\xfe\xfe")
                if start < 0:
                    buffer = buffer[-1:] if buffer.endswith(b"\xfe") else b""
                    break
                end = buffer.find(b"\xfd", start + 2)
                if end < 0:
                    buffer = buffer[start:]
                    break
                frame, buffer = buffer[start:end + 1], buffer[end + 1:]
                print(f"RX {frame.hex(' ').upper()}", flush=True)
                if silent or len(frame) < 6 or frame[2] != ADDRESS:
                    continue
                source, command = frame[3], frame[4]
                os.write(device, frame)
                if command == 0x03:
                    reply = bytes([0x03]) + bcd(frequency)
                elif command == 0x05:
                    frequency = from_bcd(frame[5:-1])
                    reply = b"\xfb"
                else:
                    reply = b"\xfa"
                os.write(device, b"\xfe\xfe" + bytes([source, ADDRESS]) + reply + b"\xfd")


if __name__ == "__main__":
    main()
