#!/usr/bin/env python3
"""Checks a workbook the award module wrote, from outside: Python's zipfile and xml.etree, Info-ZIP's
unzip -t, xmllint per part, and openpyxl (python3-openpyxl) for what a spreadsheet program reads.

check_workbook.py KIND FILE [ARG]   KIND: structure, aja, special-centenary, special-japan,
special-world, special-areas, hamtte. Prints "ok" and exits 0, or prints what is wrong and exits 1.
"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
problems = []


def expect(condition, what):
    if not condition:
        problems.append(what)


def sheet_xml(z, n):
    return ET.fromstring(z.read(f"xl/worksheets/sheet{n}.xml"))


def cell(root, ref):
    for c in root.iter(NS + "c"):
        if c.get("r") == ref:
            return c
    return None


def structure(path):
    z = zipfile.ZipFile(path)
    expect(z.testzip() is None, "testzip found a bad member")
    names = z.namelist()
    sheets = [n for n in names if n.startswith("xl/worksheets/")]
    want = ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
            "xl/styles.xml"] + [f"xl/worksheets/sheet{i}.xml" for i in range(1, len(sheets) + 1)]
    expect(names == want, f"members {names}")
    for info in z.infolist():
        expect(info.compress_type == zipfile.ZIP_DEFLATED, f"{info.filename} not deflated")
        data = z.read(info.filename)
        expect(not data.startswith(b"<?xml"), f"{info.filename} starts with an XML declaration")
        lint = subprocess.run(["xmllint", "--noout", "-"], input=data, capture_output=True)
        expect(lint.returncode == 0, f"xmllint {info.filename}: {lint.stderr[:200]!r}")
    order = ["sheetViews", "cols", "sheetData", "autoFilter", "mergeCells", "pageMargins", "pageSetup",
             "headerFooter"]
    for name in sheets:
        children = [c.tag.replace(NS, "") for c in ET.fromstring(z.read(name))]
        known = [c for c in children if c in order]
        expect(known == sorted(known, key=order.index), f"{name} children {children}")
        expect(not ("autoFilter" in known and "mergeCells" in known), f"{name} both autoFilter and mergeCells")
    test = subprocess.run(["unzip", "-t", path], capture_output=True)
    expect(test.returncode == 0, "unzip -t failed")


def aja(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    expect(wb.sheetnames == ["AJA-List", "累計記録表"], f"sheets {wb.sheetnames}")
    ws = wb["AJA-List"]
    merges = sorted(str(m) for m in ws.merged_cells.ranges)
    from openpyxl.utils import get_column_letter as L
    want = sorted(f"{L(5 + 2 * n)}1:{L(6 + 2 * n)}1" for n in range(24))
    expect(merges == want and "E1:F1" in merges and "AY1:AZ1" in merges, f"merges {merges}")
    expect(ws.freeze_panes == "E4", f"freeze {ws.freeze_panes}")
    expect(str(ws.page_setup.paperSize) == "8" and ws.page_setup.orientation == "landscape", "page setup")
    expect(ws.max_column == 52 and ws["AA1"].value == "50MHz" and ws["AZ3"].value == "Date", f"columns {ws.max_column} {ws['AA1'].value} {ws['AZ3'].value}")
    ward_rows = [r for r in range(4, ws.max_row + 1) if ws.cell(r, 4).value == "010101"]
    expect(len(ward_rows) == 1, "no ward row 010101")
    for r in ward_rows:
        for c in range(1, 5):
            expect(ws.cell(r, c).fill.fgColor.rgb == "FFDDF3DD", f"ward fill {ws.cell(r, c).fill.fgColor.rgb}")
    city = [r for r in range(4, ws.max_row + 1) if ws.cell(r, 4).value == "0101"][0]
    expect(ws.cell(city, 1).fill.fill_type is None, "city row is filled")
    t = wb["累計記録表"]
    for ref in ("F5", "Z5", "F8", "Z8"):
        expect(t[ref].value == 2, f"{ref} = {t[ref].value!r}")
    for row in range(5, 9):
        for col in range(2, 26):
            if col != 6:
                expect(t.cell(row, col).value == 0, f"{t.cell(row, col).coordinate} = {t.cell(row, col).value!r}")
    expect(t["A1"].value == "AJA QSLカード累計記録表" and t.freeze_panes == "A5", "totals title or panes")
    expect(t.max_row == 11 and t["A3"].value is None, "totals rows")


SIGNATURE = "&L申請者所持証明署名：________________　審査者署名：________________&RPage &P / &N"


def special(path, family):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    names = {"centenary": ["申請書", "交信局リスト"],
             "japan": ["申請概要", "47都道府県", "交信局リスト", "エリア別累計"],
             "world": ["申請概要", "交信局リスト", "ARRLエンティティ", "ITUゾーン", "六大州・南極"]}[family]
    expect(wb.sheetnames == names, f"sheets {wb.sheetnames}")
    z = zipfile.ZipFile(path)
    summary = sheet_xml(z, 1)
    for ref in ("A2", "B2", "A4", "B4"):
        expect(cell(summary, ref).get("s") == "2", f"summary {ref} s={cell(summary, ref).get('s')}")
    expect(cell(summary, "A3").get("s") == "0", "summary A3 not format 0")
    expect(cell(summary, "B6").get("t") is None, "selected is not a number cell")
    expect(summary.find(NS + "headerFooter") is None, "summary has a footer")
    contacts = sheet_xml(z, names.index("交信局リスト") + 1)
    codes = [c for c in contacts.iter(NS + "c") if c.get("t") == "inlineStr" and
             "".join(c.itertext()) == "0101" and int(re.sub(r"[A-Z]+", "", c.get("r"))) not in (1, 2, 4)]
    if family != "world":
        expect(codes and all(c.get("s") == "3" for c in codes), "0101 in a format-0 row is not format 3")
    expect(cell(contacts, "A2").get("t") is None, "running number is not a number cell")
    footer = contacts.find(f"{NS}headerFooter/{NS}oddFooter")
    if family == "centenary":
        expect(footer is not None and footer.text == "&L申請者確認：________________&RPage &P / &N", "footer")
    else:
        for n in range(2, len(names) + 1):
            f = sheet_xml(z, n).find(f"{NS}headerFooter/{NS}oddFooter")
            expect(f is not None and f.text == SIGNATURE, f"sheet {n} footer {f.text if f is not None else None}")
    ws = wb["交信局リスト"]
    expect(ws.freeze_panes == "A2", "contact list panes")
    expect(ws.auto_filter.ref == f"A1:{ws.cell(1, ws.max_column).column_letter}{ws.max_row}", "auto filter")
    expect(str(ws.page_setup.paperSize) == "9", "paper")


def special_areas(path, judged):
    import openpyxl
    ws = openpyxl.load_workbook(path)["エリア別累計"]
    rows = {ws.cell(r, 1).value: ws.cell(r, 4).value for r in range(2, 12)}
    expect(rows.get("1") == judged, f"area 1 says {rows.get('1')!r}")


def hamtte(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    expect(wb.sheetnames == ["サマリー", "ログ"], f"sheets {wb.sheetnames}")
    z = zipfile.ZipFile(path)
    for n, ws in enumerate(wb.worksheets, 1):
        for c in sheet_xml(z, n).iter(NS + "c"):
            expect(c.get("t") == "inlineStr", f"{ws.title} {c.get('r')} type {c.get('t')}")
        for row in ws.iter_rows():
            for c in row:
                expect(c.value is None or c.data_type == "s", f"{ws.title} {c.coordinate} type {c.data_type}")
        expect(ws.sheet_properties.pageSetUpPr.fitToPage, f"{ws.title} fit to page")
    s, log = wb["サマリー"], wb["ログ"]
    expect(s.column_dimensions["A"].width == 36 and s.column_dimensions["B"].width == 90, "summary widths")
    expect(log.column_dimensions["A"].width == 20, "log width")
    expect(s.row_dimensions[1].height == 22 and log.row_dimensions[1].height == 32, "heights")
    expect(log["H1"].value == "HAMtteメンバー", "log header")


kind, path = sys.argv[1], sys.argv[2]
if kind == "structure":
    structure(path)
elif kind == "aja":
    aja(path)
elif kind.startswith("special-areas"):
    special_areas(path, sys.argv[3])
elif kind.startswith("special-"):
    special(path, kind[len("special-"):])
elif kind == "hamtte":
    hamtte(path)
else:
    sys.exit(f"unknown kind {kind}")
if problems:
    print("\n".join(problems))
    sys.exit(1)
print("ok")
