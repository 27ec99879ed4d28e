#!/usr/bin/python3
"""Looks callsigns up with pyhamtools' country-file look-up, the outside reference of the country tests.

Usage: pyhamtools_lookup.py CONVERTER CTY.DAT CALLS OUTDIR [--bench]

CONVERTER is cty_dat_to_plist.py, which writes OUTDIR/cty.plist (pyhamtools 0.7.9 reads only the plist
form of a country file) and OUTDIR/countryfilemapping.json; pyhamtools is then run from OUTDIR so that
it reads that mapping. CALLS holds one callsign a line.

Prints one line per call: the call, a tab, and the country name of the record pyhamtools found, or
"-" when it found none (an unknown call, or its maritime and aeronautical mobile answers, which are
no entity). With --bench it prints instead the seconds of loading the country file and the seconds of
all look-ups, tab-separated.
"""
import os
import subprocess
import sys
import time


def main():
    if len(sys.argv) not in (5, 6):
        raise SystemExit(__doc__)
    converter, cty_dat, calls_path, outdir = (os.path.abspath(a) for a in sys.argv[1:5])
    bench = len(sys.argv) == 6 and sys.argv[5] == "--bench"
    subprocess.run([sys.executable, converter, cty_dat, outdir], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(calls_path, encoding="ascii") as f:
        calls = [line.strip() for line in f if line.strip()]
    os.chdir(outdir)

    from pyhamtools import Callinfo, LookupLib
    started = time.perf_counter()
    info = Callinfo(LookupLib(lookuptype="countryfile", filename=os.path.join(outdir, "cty.plist")))
    loaded = time.perf_counter()

    out = []
    for call in calls:
        try:
            data = info.get_all(call)
            country = data.get("country", "-") if data.get("adif") not in (998, 999) else "-"
        except (KeyError, ValueError):
            country = "-"
        out.append(f"{call}\t{country}")
    finished = time.perf_counter()

    if bench:
        print(f"{loaded - started:.6f}\t{finished - loaded:.6f}")
    else:
        print("\n".join(out))


if __name__ == "__main__":
    main()
