#!/usr/bin/env python3
"""Plain Python yardsticks of the KV log paths, for the side-by-side figures of tool_paths_bench.

  kv_reader.py count FILE...          as `kavlo-tool parse --count`: file, records, issues, notices
  kv_reader.py search ROOT CALL TEXT  as `kavlo-tool search ROOT CALL --text TEXT`: one JSON line a hit

The same rules as the program's reader (UTF-8 with an optional BOM, Python's own line boundaries,
header and separator lines, the terminator, 10 or 11 pieces, the date and time forms, real dates and
times, no TAB or NUL, band, mode and call present), written as anyone would write them in Python.
"""
import datetime
import json
import os
import re
import sys

FIELDS = ["date", "time", "band", "mode", "call", "sent", "received", "his_qth", "my_qth", "remarks", "jccjcg"]
DATE = re.compile(r"\d{4}-\d{2}-\d{2}\Z", re.ASCII)
TIME = re.compile(r"\d{2}:\d{2} JST\Z", re.ASCII)
SEPARATOR = re.compile(r"-{2,}\d{4}(\s|\Z)")
NAME = re.compile(r"(\d{4})_([A-Za-z0-9/-]+)_(.*)\.txt\Z")


def parse(path):
    """(records, issues, notices); records are (line number, eleven fields)."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    text = data.decode("utf-8")
    records, issues, notices = [], [], []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line:
            continue
        if line.startswith("DATE | TIME |") or (line.startswith("-") and SEPARATOR.match(line)):
            notices.append(number)
            continue
        if not line.endswith("\\\\"):
            issues.append(number)
            continue
        pieces = [p.strip() for p in line[:-2].rstrip().split("|")]
        if len(pieces) == 10:
            pieces.append("")
        if len(pieces) != 11 or not DATE.match(pieces[0]) or not TIME.match(pieces[1]):
            issues.append(number)
            continue
        pieces[1] = pieces[1][:5]
        try:
            datetime.datetime.strptime(pieces[0] + pieces[1], "%Y-%m-%d%H:%M")
        except ValueError:
            issues.append(number)
            continue
        if any("\t" in p or "\0" in p for p in pieces) or not (pieces[2] and pieces[3] and pieces[4]):
            issues.append(number)
            continue
        records.append((number, pieces))
    return records, issues, notices


def count(paths):
    out = sys.stdout
    for path in paths:
        records, issues, notices = parse(path)
        out.write(f"{path}\t{len(records)}\t{len(issues)}\t{len(notices)}\n")


def search(root, own, needle):
    book = os.path.join(root, "logbook")
    needle = needle.casefold()
    hits = []
    for name in sorted(os.listdir(book), key=str.casefold):
        m = NAME.match(name)
        if not m or m.group(2).replace("-", "/").upper() != own.upper():
            continue
        path = os.path.join(book, name)
        records, _, _ = parse(path)
        for number, fields in records:
            if needle in fields[4].casefold():
                hits.append((fields[0] + fields[1], name.casefold(), number, path, fields))
    hits.sort(reverse=True)
    out = sys.stdout
    for _, _, number, path, fields in hits:
        row = {"path": path, "line": number}
        row.update(zip(FIELDS, fields))
        out.write(json.dumps(row, ensure_ascii=False, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "count":
        count(sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "search":
        search(*sys.argv[2:])
    else:
        sys.exit(__doc__)
