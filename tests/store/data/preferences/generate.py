#!/usr/bin/env python3
"""Writes the expected bytes of the JSON and settings tests with Python's json module.

Run once by hand when a fixture is added; the tests only read the files it writes.
"""
import json
import math
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, text):
    with open(os.path.join(HERE, name), "w", encoding="utf-8", newline="") as f:
        f.write(text)


def read(name):
    with open(os.path.join(HERE, name), encoding="utf-8", newline="") as f:
        return f.read()


# Floats: "<IEEE bits in hex> <repr>" per line.
rng = random.Random(20260909)
values = [0.0, -0.0, 0.1, 0.2, 0.3, 1.5, 100.0, 1e15, 1e16, 1e17, 9999999999999998.0, 1234567890123456.7,
          0.001, 0.0001, 0.00001, 0.00012345, 1e-7, 5e-324, 2.2250738585072014e-308,
          1.7976931348623157e308, 1e22, 1e23, 123.456, -2.5e-5, 3.141592653589793, 2.0 ** 53, 2.0 ** 64]
values += [10.0 ** e for e in range(-12, 25)]
values += [round(rng.uniform(-1000, 1000), rng.randint(0, 6)) for _ in range(300)]
while len(values) < 1300:
    (v,) = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))
    if math.isfinite(v):
        values.append(v)
write("floats.txt", "".join("%016x %s\n" % (struct.unpack("<Q", struct.pack("<d", v))[0], repr(v)) for v in values))

# The writer: one input value in every style the system uses.
value = json.loads(read("writer_input.json"))
write("writer_indented.json", json.dumps(value, indent=2, ensure_ascii=False))
write("writer_sorted.json", json.dumps(value, indent=2, ensure_ascii=False, sort_keys=True) + "\n")
write("writer_compact.json", json.dumps(value, ensure_ascii=False))

# config/conf.cfg after a first start: the 22 defaults in their order.
DEFAULTS = {
    "alert_volume": 50, "alert_sound": "standard", "keep_band": True, "keep_mode": True, "auto_rst": True,
    "confirm_record": True, "location_assist": True, "monthly_backup": True, "backup_keep": 30,
    "radio_enabled": False, "radio_model": "", "radio_method": "CI-V", "radio_port": "AUTO",
    "radio_baud": "AUTO", "radio_civ_address": "94", "radio_hamlib_model": "", "radio_hamlib_path": "",
    "radio_virtual_enabled": False, "radio_setupc_path": "", "radio_autoset_rmks1": False,
    "radio_autoset_rmks2": False, "radio_autoset_band": False,
}
write("defaults.cfg", json.dumps(DEFAULTS, indent=2, ensure_ascii=False))

# A file a user has lived with: unknown keys between the known ones, kept byte for byte.
kept = {"version": "1.22", "own": "JE7QWX", "suffix": "", "band": "430", "mode": "FM", "my_qth": "宮城県仙台市"}
kept.update(DEFAULTS)
kept.update({
    "radio_civ_address": " a4 ", "radio_baud": 9600, "radio_method": "Hamlib",
    "plugin": {"name": "ログ補助", "ratio": 1.5, "list": [1, 0.1, 1e16, None, True, [], {}], "empty": ""},
    "big": 123456789012345678901234567890,
    "negative_big": -98765432109876543210,
    "u64": 18446744073709551615,
    "beyond_u64": 18446744073709551616,
    "i64_min": -9223372036854775808,
    "below_i64": -9223372036854775809,
    "text": "改行\nタブ\t引用\"\\ 制御\u0001 絵文字😀 区切り\u2028",
    "window_geometry": {"x": -8, "y": 0, "width": 1280, "height": 800, "maximized": False},
})
write("kept_keys.cfg", json.dumps(kept, indent=2, ensure_ascii=False))
