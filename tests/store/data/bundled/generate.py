#!/usr/bin/env python3
"""Writes the state files that seeding must produce for the shipped folders v1 and v2, byte for byte
as Python's json module writes them. Run from this folder; the outputs are committed."""
import hashlib
import json
from pathlib import Path

HERE = Path(__file__).resolve().parent


def state(folder, leave_out=()):
    managed = {}
    for path in sorted((HERE / folder / "config" / "rules").glob("*.txt")):
        if path.is_file() and path.name not in leave_out:
            managed[path.name] = hashlib.sha256(path.read_bytes()).hexdigest()
    text = json.dumps({"schema": 1, "managed": managed}, indent=2, sort_keys=True, ensure_ascii=False) + "\n"
    return text.encode("utf-8")


(HERE / "state_v1.json").write_bytes(state("v1"))
(HERE / "state_v1_without_a.json").write_bytes(state("v1", leave_out=("a.txt",)))
(HERE / "state_v2.json").write_bytes(state("v2"))
(HERE / "state_v2_without_b.json").write_bytes(state("v2", leave_out=("b.txt",)))
(HERE / "state_empty.json").write_bytes(
    (json.dumps({"schema": 1, "managed": {}}, indent=2, sort_keys=True, ensure_ascii=False) + "\n").encode())
