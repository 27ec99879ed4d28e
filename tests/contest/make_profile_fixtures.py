#!/usr/bin/env python3
# Writes the inputs of the Nara/Kyoto/Saitama and final regional fixtures,
# tests/contest/data/profiles/<name>/{rule.txt,2026_<own>_.txt,draft.json,context.json}; the log lines come
# from the store's own writer (kavlo-tool kv-line). Usage:
#   tests/contest/make_profile_fixtures.py build/dev/tools/kavlo-tool tests/contest/data/profiles
# expected.json is written by hand and checked against the test's report of the actual score.
import json, subprocess, sys, os
TOOL = sys.argv[1]
OUT = sys.argv[2]

def all_(): return {"all": []}
def category(cid, bands=("7", "14"), modes=("CW", "SSB", "FM"), regional=None, operator=None):
    c = {"id": cid, "name": "部門" + cid, "bands": list(bands), "modes": list(modes), "max_power": None,
         "min_bands": 0, "max_bands": 100, "min_calls": 0, "required_flags": []}
    if operator: c["operator"] = operator
    if regional: c["regional"] = regional
    return c
def mset(i, source, kind="whole", length=1):
    return {"id": i, "source": source, "kind": kind, "start": 0, "length": length, "per_band": False, "when": all_()}

def base_rule(rid, name, profile, regional, categories, sets):
    r = {"schema": 2, "id": rid, "year": 2026, "name": name, "url": "",
         "points": {"phone": 1, "cw": 1, "digital": 1}, "conditions": [],
         "duplicate": {"enabled": True, "by_mode": False},
         "multi1": {"kind": "off", "start": 0, "length": 2, "per_band": False},
         "multi2": {"kind": "off", "value": 1, "condition": all_()}, "formula": "total",
         "scoring": {"eligible": all_(), "multipliers": sets, "bonus": 0}}
    reg = dict(regional); reg["profile"] = profile
    r["event"] = {"timezone": "JST",
                  "windows": [{"start": "2026-03-05 09:00", "end": "2026-03-05 21:00", "bands": []}],
                  "categories": categories, "required_flags": [], "duplicate_fields": ["call", "band"],
                  "prefer": "first", "special": "none", "regional": reg}
    return r

def kv(date, time, band, mode, call, rs, rr):
    fields = [date, time, band, mode, call, rs, rr, "", "", "", ""]
    p = subprocess.run([TOOL, "kv-line"], input=json.dumps(fields), capture_output=True, text=True, check=True)
    return p.stdout.rstrip("\n")

def write(name, rule, rows, context, template, own=None):
    d = os.path.join(OUT, name)
    os.makedirs(d, exist_ok=True)
    log_name = "2026_" + (own or "JE7QWX").replace("/", "-") + "_.txt"
    # the canonical rule text through the tool
    with open(os.path.join(d, "rule.txt"), "w", encoding="utf-8") as f:
        f.write(json.dumps(rule, ensure_ascii=False, indent=2) + "\n")
    lines, draft = [], []
    for n, r in enumerate(rows, 1):
        band = r.get("band", "7"); mode = r.get("mode", "CW")
        rep = "" if mode == "FT8" else "599" if mode in ("CW", "DSTAR") else "59"
        lines.append(kv("2026-03-05", r["time"], band, mode, r["call"], rep, rep))
        values = dict(template); values.update({k: v for k, v in r.items() if k not in ("time", "call", "band", "mode", "rs", "rr")})
        # reports other than the log's as the per-contact values
        if "rs" in r: values["rst_sent"] = r["rs"]
        if "rr" in r: values["rst_received"] = r["rr"]
        draft.append({"line": n, "values": values})
    with open(os.path.join(d, log_name), "wb") as f:
        f.write(("\ufeff" + "".join(l + "\r\n" for l in lines)).encode("utf-8"))
    with open(os.path.join(d, "draft.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(draft, ensure_ascii=False, indent=2) + "\n")
    ctx = {"category": context.pop("category"), "power": context.pop("power", 50), "flags": {}}
    ctx.update(context)
    with open(os.path.join(d, "context.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(ctx, ensure_ascii=False, indent=2) + "\n")

def t(i): return "10:%02d" % i

# nara: tails and years; one sent number of another year
write("nara", base_rule("nara", "奈良テスト", "nara", {}, [category("SO")],
                        [mset("tail", "prefix"), mset("year", "exchange", "slice", 2)]),
      [{"time": t(0), "call": "JA1ABC", "received": "88"},
       {"time": t(1), "call": "JA2XYC", "received": "88", "band": "14"},
       {"time": t(2), "call": "JA3DEF/3", "received": "01"},
       {"time": t(3), "call": "JA5ABC", "received": "12", "mode": "SSB"},
       {"time": t(4), "call": "JA1ABC", "received": "88"},
       {"time": t(5), "call": "JA4ABC", "received": "12", "sent": "96"}],
      {"category": "SO", "declarations": {"call_license_year": "1995"}}, {"sent": "95"})

# kyoto inside entrant: 2 and 1 points; a registration number; the factor 1.5 rounded up
write("kyoto", base_rule("kyoto", "京都テスト", "kyoto", {"local_a": ["11", "110"], "local_b": ["20", "21"]},
                         [category("I1"), category("O1")], [mset("area", "area")]),
      [{"time": t(0), "call": "JA1ABC", "received": "110CD"},
       {"time": t(1), "call": "JA1ABD", "received": "11123"},
       {"time": t(2), "call": "JA1ABE", "received": "20EF"},
       {"time": t(3), "call": "JA1ABF", "received": "21GH", "band": "14"},
       {"time": t(4), "call": "JA1ABG", "received": "20123"}],
      {"category": "I1", "declarations": {"participation_age": "40", "first_license_date": "2024-03-01"}},
      {"sent": "11AB"})

# kyoto outside entrant: 1 point with an inside station, outside to outside excluded
write("kyoto_outside", base_rule("kyoto", "京都テスト", "kyoto", {"local_a": ["11"], "local_b": ["20", "21"]},
                                 [category("I1"), category("O1")], [mset("area", "area")]),
      [{"time": t(0), "call": "JA1ABC", "received": "11CD"},
       {"time": t(1), "call": "JA1ABD", "received": "21EF"},
       {"time": t(2), "call": "JA1ABE", "received": "11123"},
       {"time": t(3), "call": "JA1ABF", "received": "11GH", "rr": "59"},
       {"time": t(4), "call": "JA1ABG", "received": "11JK", "band": "14"}],
      {"category": "O1", "declarations": {"participation_age": "15", "young_birthdate": "2010-04-01"}},
      {"sent": "20AB"})

# saitama: both CW 2 (+1 inside), cross mode 1 (+1 inside), an unknown other mode
write("saitama", base_rule("saitama", "埼玉テスト", "saitama", {"local_a": ["13"]}, [category("A")],
                           [mset("area", "exchange")]),
      [{"time": t(0), "call": "JA1ABC", "received": "20", "remote_mode": "A2A"},
       {"time": t(1), "call": "JA1ABD", "received": "13", "remote_mode": "CW"},
       {"time": t(2), "call": "JA1ABE", "received": "20", "remote_mode": "USB"},
       {"time": t(3), "call": "JA1ABF", "received": "13", "remote_mode": "CW", "mode": "SSB"},
       {"time": t(4), "call": "JA1ABG", "received": "20", "remote_mode": ""}],
      {"category": "A"}, {"sent": "13"})

# kcwa: serials per band (7 then 5 on 7 MHz), a station abroad
write("kcwa", base_rule("kcwa_cw", "KCWAテスト", "kcwa", {"local_a": ["TK", "OS"]}, [category("A")],
                        [mset("area", "area")]),
      [{"time": t(0), "call": "JA1ABC", "received": "OS1", "sent": "TK7"},
       {"time": t(1), "call": "JA1ABD", "received": "OS2", "sent": "TK5"},
       {"time": t(2), "call": "JA1ABE", "received": "TK3", "sent": "TK5", "band": "14"},
       {"time": t(3), "call": "JA1ABF", "received": "OS4", "sent": "TK8", "country": "W"},
       {"time": t(4), "call": "JA1ABG", "received": "OS5", "sent": "TK9"}],
      {"category": "A", "declarations": {"own_region": "TK"}},
      {"country": "JA", "other_station": "individual"})

# hyogo inside: 1 point with a multiplier, 2701 without, a station abroad without number, a bad code
write("hyogo", base_rule("all_hyogo", "兵庫テスト", "hyogo", {"local_a": ["280101"], "local_b": ["01", "27"]},
                         [category("I-A"), category("O-A")], [mset("area", "area")]),
      [{"time": t(0), "call": "JA1ABC", "received": "01"},
       {"time": t(1), "call": "JA1ABD", "received": "2701"},
       {"time": t(2), "call": "W1AW", "received": "", "country": "W"},
       {"time": t(3), "call": "JA1ABF", "received": "280101", "band": "14"},
       {"time": t(4), "call": "JA1ABG", "received": "99"}],
      {"category": "I-A", "entry_categories": ["I-A"],
       "declarations": {"own_region": "280101", "submission_number": "1"}},
      {"sent": "280101", "country": "JA"})

# iburi inside, fixed station: inside, outside, island 48; a portable row from the plain log
write("iburi", base_rule("iburi_hidaka", "胆振日高テスト", "iburi", {"local_a": ["0105", "48"], "local_b": ["01", "02"]},
                         [category("I-A"), category("O-A")], [mset("area", "area")]),
      [{"time": t(0), "call": "JA1ABC", "received": "01"},
       {"time": t(1), "call": "JA1ABD", "received": "0105"},
       {"time": t(2), "call": "JA1ABE", "received": "48", "island": "MT", "band": "14"},
       {"time": t(3), "call": "W1AW", "received": "01", "country": "W"},
       {"time": t(4), "call": "JA1ABG", "received": "01", "own_location": "portable"}],
      {"category": "I-A", "declarations": {"fixed_region": "0105", "portable_region": "0105",
                                           "fixed_address": "室蘭市", "portable_address": "登別市"}},
      {"sent": "0105", "country": "JA", "own_location": "fixed"})

# toyama inside: free text exchanged, multiplier location apart; an unlisted location
write("toyama", base_rule("toyama", "富山テスト", "toyama", {"local_a": ["1601"], "local_b": ["01"]},
                          [category("I-A"), category("HANDY")], [mset("area", "area")]),
      [{"time": t(0), "call": "JA1ABC", "received": "599 富山 山田", "area": "1601"},
       {"time": t(1), "call": "JA1ABD", "received": "599 東京 佐藤", "area": "01"},
       {"time": t(2), "call": "W1AW", "received": "599 USA SMITH", "area": "01", "country": "W"},
       {"time": t(3), "call": "JA1ABF", "received": "599 大阪 田中", "area": "27", "band": "14"}],
      {"category": "I-A", "declarations": {"own_region": "1601"}},
      {"sent": "599 1601 鈴木", "country": "JA"})

# shimane AJD: the completing rows need an augmenting path (A in areas 1 and 2, B later only in 1)
calls = ["JA1AAA", "JA1AAA/2", "JA1BBB", "JA3CCC", "JA4DDD", "JA5EEE", "JA6FFF", "JA7GGG", "JA8HHH",
         "JA9III", "JA0JJJ", "JA0KKK", "W1AW", "JA2ZZZ"]
write("shimane", base_rule("shimane", "島根テスト", "shimane", {"local_a": ["3201"], "local_b": ["01", "02"]},
                           [category("1D", regional={"section": "AJD"}), category("1H", regional={"section": "HFH"})],
                           [mset("area", "area")]),
      [dict({"time": t(i), "call": c, "received": "77" if c == "JA2ZZZ" else "01"},
            **({"country": "W"} if c == "W1AW" else {}))
       for i, c in enumerate(calls)],
      {"category": "1D", "declarations": {"own_region": "3201", "bonus": "NO"}},
      {"sent": "3201", "country": "JA"})

# shimane HF with the portable bonus: inside 1, outside to inside 1, a bad code
write("shimane_bonus", base_rule("shimane", "島根テスト", "shimane", {"local_a": ["3201", "3202"], "local_b": ["01", "02"]},
                                 [category("1D", regional={"section": "AJD"}), category("1H", regional={"section": "HFH"})],
                                 [mset("area", "area")]),
      [{"time": t(0), "call": "JA1ABC", "received": "01"},
       {"time": t(1), "call": "JA1ABD", "received": "3202"},
       {"time": t(2), "call": "JA1ABE", "received": "02", "band": "14"},
       {"time": t(3), "call": "W1AW", "received": "01", "country": "W"},
       {"time": t(4), "call": "JA1ABG", "received": "77"}],
      {"category": "1H", "declarations": {"own_region": "3201", "bonus": "YES", "licensed_region": "3202",
                                          "portable_equipment": "FT-891 乾電池"}},
      {"sent": "3201", "country": "JA"})

# shizuoka QRP inside: fixed 1200 MHz points, QRP doubling both sides, a duplicate without the marker,
# a bad code
write("shizuoka", base_rule("shizuoka", "静岡テスト", "shizuoka", {"local_a": ["0101", "0102"], "local_b": ["08"]},
                            [category("HPS", bands=("7", "14", "1200"))], [mset("area", "area")]),
      [{"time": t(0), "call": "JA1ABC/1Q", "received": "08"},
       {"time": t(1), "call": "JA1ABC/1", "received": "08"},
       {"time": t(2), "call": "JA1ABD", "received": "0102"},
       {"time": t(3), "call": "JA1ABE", "received": "0102", "band": "1200"},
       {"time": t(4), "call": "JA1ABF/QRP", "received": "0101", "band": "14"},
       {"time": t(5), "call": "JA1ABG", "received": "09"}],
      {"category": "HPS", "power": 1, "declarations": {"own_region": "0101", "qrp": "YES"}},
      {"sent": "0101", "qso_power": "1"}, own="JE7QWX/QRP")

# hiroshima inside: inside code 5, grid 1, digital voice declared, a bad received number, dB reports
write("hiroshima", base_rule("hiroshima_was", "広島テスト", "hiroshima", {"local_a": ["3401", "3402"]},
                             [category("N-A", modes=("CW", "SSB", "FT8", "DSTAR")), category("O-A")], [mset("area", "area")]),
      [{"time": t(0), "call": "JA1ABC", "received": "3402"},
       {"time": t(1), "call": "JA1ABD", "received": "PM85", "band": "14"},
       {"time": t(2), "call": "JA1ABE", "received": "3402", "mode": "DSTAR", "rs": "59", "rr": "59", "communication": "phone"},
       {"time": t(3), "call": "JA1ABF", "received": "3401", "mode": "FT8", "rs": "-05", "rr": "+03"},
       {"time": t(4), "call": "JA1ABG", "received": "XX"},
       {"time": t(5), "call": "JA1ABH", "received": "3401", "mode": "FT8", "rs": "599", "rr": "599", "band": "14"}],
      {"category": "N-A", "declarations": {"own_region": "3401"}},
      {"sent": "3401"})

# qso_party: 0 points, stations counted once by base callsign, two stations abroad excluded, a blank name
write("qso_party", base_rule("qso_party", "QSOパーティテスト", "qso_party", {}, [category("A")], [mset("area", "area")]),
      [{"time": t(0), "call": "JA1ABC", "received": "太郎"},
       {"time": t(1), "call": "JA1ABC/1", "received": "太郎", "band": "14"},
       {"time": t(2), "call": "JA1ABD", "received": "花子"},
       {"time": t(3), "call": "W1AW", "received": "John", "country": "W"},
       {"time": t(4), "call": "JA1ABF", "received": " "}],
      {"category": "A", "declarations": {"own_country": "JA"}},
      {"sent": "次郎", "country": "JA"})
