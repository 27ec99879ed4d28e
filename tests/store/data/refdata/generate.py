#!/usr/bin/python3
"""Writes the expected bytes of the refdata tests with Python's json module (run from this folder)."""
import json

# Three calls added in the order JF9XQB, JE7QWX, JF9XQA: written sorted by call, no final newline.
blacklist = {"version": 1, "entries": [
    {"call": "JE7QWX", "memo": "", "portable": True},
    {"call": "JF9XQA", "memo": "重複交信に注意 \"QRZ\"", "portable": False},
    {"call": "JF9XQB", "memo": "", "portable": False},
]}
with open("blacklist_three.json", "w", encoding="utf-8", newline="") as f:
    f.write(json.dumps(blacklist, indent=2, ensure_ascii=False))

# The override file after remembering "Sendai-shi Aoba-ku" for one place: one final newline.
overrides = {"schema": 1, "rows": [
    {"kind": "JCC", "source_code": "0301", "name": "宮城県仙台市", "qth": "Sendai-shi",
     "confirmed_at": "2026-09-09T06:15:00+00:00"},
    {"kind": "JCC", "source_code": "030101", "name": "宮城県仙台市青葉区", "qth": "Sendai-shi Aoba-ku",
     "confirmed_at": "2026-09-09T06:15:01.000250+00:00"},
]}
with open("overrides_two.json", "w", encoding="utf-8", newline="") as f:
    f.write(json.dumps(overrides, indent=2, ensure_ascii=False) + "\n")
