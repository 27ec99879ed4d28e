#!/usr/bin/env python3
"""An ADIF reader of its own for the export tests, written from the published ADIF 3.1 format and
sharing nothing with the program's code: it reads an .adi (tag form) or .adx (XML form, through
Python's xml.etree) file and prints its header and records as JSON, or a reason and exit status 1
when the file is not well-formed ADIF.

usage: adif_check.py adi|adx FILE
"""
import json
import re
import sys
import xml.etree.ElementTree as ET

TAG = re.compile(r"<([A-Za-z][A-Za-z0-9_]*)(?::([0-9]+)(?::([A-Za-z]))?)?>")


class Malformed(Exception):
    pass


def read_adi(data):
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as e:
        raise Malformed("not ASCII: %s" % e)
    if any(ord(c) < 32 and c not in "\r\n" for c in text):
        raise Malformed("control character")
    if "\n" in text.replace("\r\n", ""):
        raise Malformed("a line ending other than CR LF")
    eoh = re.search(r"<EOH>", text, re.IGNORECASE)
    if not eoh:
        raise Malformed("no EOH")
    preamble = text[: text.find("<")]
    header, records, fields = {}, [], {}
    pos, in_header = 0, True
    while True:
        m = TAG.search(text, pos)
        between = text[pos : m.start() if m else len(text)]
        if not in_header and between.strip():
            raise Malformed("text between fields: %r" % between)
        if not m:
            break
        name = m.group(1).upper()
        if name in ("EOH", "EOR"):
            if m.group(2) is not None:
                raise Malformed("length on " + name)
            if name == "EOH":
                if not in_header:
                    raise Malformed("EOH after records")
                header, fields, in_header = fields, {}, False
            else:
                if in_header:
                    raise Malformed("EOR before EOH")
                records.append(fields)
                fields = {}
            pos = m.end()
            continue
        if m.group(2) is None:
            raise Malformed("field without length: " + name)
        length = int(m.group(2))
        value = text[m.end() : m.end() + length]
        if len(value) != length:
            raise Malformed("value cut short: " + name)
        if name in fields:
            raise Malformed("field twice: " + name)
        fields[name] = value
        pos = m.end() + length
    if fields:
        raise Malformed("fields after the last EOR")
    return {"preamble": preamble, "header": header, "records": records}


def read_adx(data):
    if not data.startswith(b"<?xml"):
        raise Malformed("no XML declaration")
    root = ET.fromstring(data)
    if root.tag != "ADX":
        raise Malformed("root is " + root.tag)
    header = {child.tag: child.text or "" for child in root.find("HEADER")}
    records = []
    for record in root.find("RECORDS"):
        if record.tag != "RECORD":
            raise Malformed("unknown element " + record.tag)
        fields = {}
        for field in record:
            if len(field):
                raise Malformed("nested element in " + field.tag)
            name = field.tag
            if name == "APP":
                if list(field.attrib) != ["PROGRAMID", "FIELDNAME", "TYPE"]:
                    raise Malformed("APP attributes %r" % list(field.attrib))
                name = "APP_%s_%s" % (field.attrib["PROGRAMID"], field.attrib["FIELDNAME"])
            if name in fields:
                raise Malformed("field twice: " + name)
            fields[name] = field.text or ""
        records.append(fields)
    return {"header": header, "records": records}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("adi", "adx"):
        print(__doc__, file=sys.stderr)
        return 64
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    try:
        result = read_adi(data) if sys.argv[1] == "adi" else read_adx(data)
    except (Malformed, ET.ParseError) as e:
        print(e, file=sys.stderr)
        return 1
    print(json.dumps(result, ensure_ascii=False, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
