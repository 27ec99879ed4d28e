#!/usr/bin/env python3
"""Writes the ZIP fixtures of the archive reader tests into the folder given as the only argument.

Each archive shows one fault (or none) as other tools make it: Python's zipfile, Info-ZIP's zip, and a
patched byte where no tool writes the fault on purpose.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zipfile

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)


def path(name):
    return os.path.join(OUT, name)


def write(name, members, method=zipfile.ZIP_DEFLATED):
    """members: (name, bytes) or (ZipInfo, bytes)."""
    with zipfile.ZipFile(path(name), "w", method) as z:
        for member, data in members:
            if isinstance(member, zipfile.ZipInfo):
                member.compress_type = method
                z.writestr(member, data)
            else:
                z.writestr(member, data)


def typed(name, mode):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    return info


def patch(name, offset_of, new_bytes):
    with open(path(name), "r+b") as f:
        data = f.read()
        at = offset_of(data)
        f.seek(at)
        f.write(new_bytes)


BASE = [("config/conf.cfg", b'{"version": "1.0"}'), ("logbook/a.txt", b"line\n")]

# Sound archives.
with zipfile.ZipFile(path("ok.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("logbook/", b"")
    for n, d in BASE:
        z.writestr(n, d)
    z.writestr("logbook/./nested//b.txt", b"b" * 5000)
    z.write(__file__, "config/script.py", compress_type=zipfile.ZIP_STORED)
    z.writestr("logbook/日本語.txt", "こんにちは".encode())
write("count_20000.zip", [("config/%05d" % i, b"") for i in range(20000)], zipfile.ZIP_STORED)

# Names.
write("backslash.zip", BASE + [("logbook\\x.txt", b"x")])
write("dotdot.zip", BASE + [("../x", b"x")])
write("absolute.zip", BASE + [(zipfile.ZipInfo("/abs"), b"x")])
write("drive.zip", BASE + [("config/C:x", b"x")])
write("device.zip", BASE + [("logbook/CON.txt", b"x")])
write("device_lpt.zip", BASE + [("logbook/lpt3", b"x")])
write("trailing_dot.zip", BASE + [("logbook/a.", b"x")])
write("trailing_space.zip", BASE + [("logbook/a ", b"x")])
write("control.zip", BASE + [("logbook/a\x01b.txt", b"x")])
# zipfile cuts a name at NUL, so the placeholder is patched in both the local and the central name.
write("nul.zip", BASE + [("logbook/a@b.txt", b"x")])
with open(path("nul.zip"), "r+b") as f:
    data = f.read().replace(b"logbook/a@b.txt", b"logbook/a\x00b.txt")
    f.seek(0)
    f.write(data)
write("dup_case.zip", BASE + [("logbook/A.TXT", b"y")])
write("dup_nfc.zip", BASE + [("logbook/\u00e9.txt", b"1"), ("logbook/e\u0301.txt", b"2")])
import warnings
warnings.simplefilter("ignore")  # zipfile warns of the very duplicate wanted here
write("dup_exact.zip", BASE + [("logbook/a.txt", b"y")])
write("dup_dot.zip", BASE + [("logbook/./a.txt", b"y")])
write("fifo.zip", BASE + [(typed("logbook/fifo", 0o010644), b"")])
write("symlink_attr.zip", BASE + [(typed("logbook/link", 0o120777), b"../../etc/passwd")])

# A symbolic link as Info-ZIP stores it.
with tempfile.TemporaryDirectory() as tmp:
    os.makedirs(os.path.join(tmp, "logbook"))
    with open(os.path.join(tmp, "logbook", "a.txt"), "wb") as f:
        f.write(b"line\n")
    os.symlink("/etc/passwd", os.path.join(tmp, "logbook", "link"))
    subprocess.run(["zip", "-q", "-y", "-r", os.path.abspath(path("symlink_zip.zip")), "logbook"], cwd=tmp, check=True)
    subprocess.run(["zip", "-q", "-e", "-P", "x", "-r", os.path.abspath(path("encrypted.zip")), "logbook/a.txt"],
                   cwd=tmp, check=True)

# The local header names another file than the central directory.
write("local_name.zip", BASE)
patch("local_name.zip", lambda d: d.index(b"PK\x03\x04" , 1) + 30 + len("logbook/"), b"b")

# Counts and sizes.
write("count_20001.zip", [("config/%05d" % i, b"") for i in range(20001)], zipfile.ZIP_STORED)
# The end record claims one entry; the directory holds 20,001.
with open(path("count_20001.zip"), "rb") as f:
    data = bytearray(f.read())
end = data.rindex(b"PK\x05\x06")
data[end + 8:end + 12] = struct.pack("<HH", 1, 1)
with open(path("count_lying.zip"), "wb") as f:
    f.write(data)
write("zeros.zip", BASE + [("logbook/zeros.bin", bytes(100 * 1000 * 1000))])
write("total.zip", BASE + [("logbook/big.bin", os.urandom(4096))])

# Data faults.
write("bad_crc.zip", BASE, zipfile.ZIP_STORED)
patch("bad_crc.zip", lambda d: d.index(b"line\n"), b"LINE")
# A deflated member of 1,000 bytes declared as 10 in both headers.
write("larger.zip", [("config/conf.cfg", b"{}"), ("logbook/a.txt", bytes(range(250)) * 4)])
with open(path("larger.zip"), "rb") as f:
    data = bytearray(f.read())
local = data.index(b"PK\x03\x04logbook/a.txt"[:4], 1)
data[local + 22:local + 26] = struct.pack("<I", 10)
central = data.index(b"PK\x01\x02", data.index(b"PK\x01\x02") + 1)
data[central + 24:central + 28] = struct.pack("<I", 10)
with open(path("larger.zip"), "wb") as f:
    f.write(data)
# A method the reader does not inflate (bzip2's number), in both headers.
write("method.zip", BASE)
with open(path("method.zip"), "rb") as f:
    data = bytearray(f.read())
for sig, at in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
    i = data.index(sig)
    data[i + at:i + at + 2] = struct.pack("<H", 12)
with open(path("method.zip"), "wb") as f:
    f.write(data)
# The encryption flag set in the directory of an otherwise plain archive.
write("flag_encrypted.zip", BASE)
with open(path("flag_encrypted.zip"), "rb") as f:
    data = bytearray(f.read())
i = data.index(b"PK\x01\x02")
data[i + 8] |= 1
with open(path("flag_encrypted.zip"), "wb") as f:
    f.write(data)
with open(path("not_a_zip.zip"), "wb") as f:
    f.write(b"this is no archive\n" * 10)
with open(path("ok.zip"), "rb") as f:
    data = f.read()
with open(path("truncated.zip"), "wb") as f:
    f.write(data[: len(data) // 2])
