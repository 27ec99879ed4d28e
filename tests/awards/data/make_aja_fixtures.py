#!/usr/bin/env python3
"""Writes the filled-in AJA workbooks the import tests read, through LibreOffice from CSV texts, so that
they are files made by another program than ours. Run by hand (needs soffice, libreoffice-calc-nogui);
the results are committed, so the tests need no LibreOffice.

    python3 tests/awards/data/make_aja_fixtures.py

aja_filled.xls   52 columns: text 0102 with date cells, numeric 100101, a code that lost its zero (101)
aja_filled.xlsx  the same as .xlsx: shared strings, the dates as serial numbers in a date format
aja_legacy.xls   44 columns, the old layout: bands by position whatever the headers say
no_list.xls/.xlsx  a workbook without an "AJA-List" sheet
"""
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
LABELS = ["135kHz", "475kHz", "1.9MHz", "3.5MHz", "7MHz", "10MHz", "14MHz", "18MHz", "21MHz", "24MHz",
          "28MHz", "50MHz", "144MHz", "430MHz", "1200MHz", "2400MHz", "5600MHz", "10GHz", "24GHz", "47GHz",
          "77GHz", "135GHz", "248GHz", "Satellite"]


def blank(columns):
    return [""] * columns


def filled():
    columns = 4 + 2 * len(LABELS)
    header = ["", "都道府県", "市郡区名", "番号"]
    for label in LABELS:
        header += [label, ""]
    rows = [header, blank(columns), blank(columns)]

    def region(pref, name, code, entries):
        top, bottom = ["", pref, name, code] + blank(columns - 4), blank(columns)
        for label, mode, call, date in entries:
            c = 4 + 2 * LABELS.index(label)
            top[c], top[c + 1] = mode, call
            bottom[c], bottom[c + 1] = "✓", date
        rows.extend([top, bottom])

    region("北海道", "函館市", "0102", [("7MHz", "CW", "JA1AAA", "2024-05-01"), ("Satellite", "FM", "JA1AAB", "2024-05-02")])
    region("東京都", "千代田区", "100101", [("7MHz", "SSB", "JA1BBB", "2009-01-01")])
    region("北海道", "小樽市", "103", [("7MHz", "CW", "JA1CCC", "2024-05-03")])
    return rows


def legacy():
    columns = 44
    rows = [["x"] * columns, blank(columns), blank(columns)]
    top, bottom = ["", "北海道", "旭川市", "0104"] + blank(columns - 4), blank(columns)
    top[8], top[9] = "CW", "JA1DDD"  # the third pair: 7 MHz in the old layout
    bottom[9] = "2024-06-01"
    rows += [top, bottom]
    return rows


def line(row):
    # Only a code with a leading zero is quoted: the import takes quoted fields as text and types the
    # rest itself (numbers, ISO dates), as a user's own sheet would hold them.
    return ",".join('"' + v + '"' if v[:1] == "0" and v.isdigit() else v for v in row) + "\n"


def convert(rows, sheet, target, filter_name):
    work = tempfile.mkdtemp()
    try:
        source = os.path.join(work, sheet + ".csv")
        with open(source, "w", encoding="utf-8") as f:
            f.writelines(line(r) for r in rows)
        subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{work}/profile",
                        "--infilter=CSV:44,34,76,1,,1041,true,true", "--convert-to", filter_name,
                        "--outdir", work, source], check=True, capture_output=True)
        produced = os.path.join(work, sheet + os.path.splitext(target)[1])
        shutil.move(produced, os.path.join(HERE, target))
    finally:
        shutil.rmtree(work)


convert(filled(), "AJA-List", "aja_filled.xls", "xls:MS Excel 97")
convert(filled(), "AJA-List", "aja_filled.xlsx", "xlsx:Calc MS Excel 2007 XML")
convert(legacy(), "AJA-List", "aja_legacy.xls", "xls:MS Excel 97")
convert([["a", "b"], ["1", "2"]], "Sheet1", "no_list.xls", "xls:MS Excel 97")
convert([["a", "b"], ["1", "2"]], "Sheet1", "no_list.xlsx", "xlsx:Calc MS Excel 2007 XML")
