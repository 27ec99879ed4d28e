#!/usr/bin/env python3
"""Writes unsigned update packages for the package tests into the folder given as the only argument.

Each package shows one fault (or none), with real SHA-256 digests of its members. "good.zip" is a
correct current-layout package of version 1.22; "good_tree/" is the installation it makes.
"""

import hashlib
import json
import os
import subprocess
import sys
import tempfile
import zipfile

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)

FILES = {
    "kavlo.exe": b"new program 1.22",
    "exec/KavloUpdater.exe": b"new updater",
    "_internal/assets/data.bin": bytes(range(256)) * 4,
    "meta/BUILD_INFO.json": b'{"build": 122}',
    "docs/README.txt": "使い方".encode(),
}
ROOTS = ["kavlo.exe", "exec", "_internal", "meta", "docs"]


def sha(data):
    return hashlib.sha256(data).hexdigest()


def versionup(files, **changes):
    manifest = {
        "format": "Kavlo versionup package",
        "format_version": 1,
        "product": "Kavlo",
        "version": "1.22",
        "managed_roots": ROOTS,
        "remove_roots": ["USER_GUIDE.txt"],
        "files": {name: sha(data) for name, data in files.items()},
        "packaged_utc": "2026-12-01T00:00:00+00:00",
    }
    manifest.update(changes)
    return json.dumps(manifest, ensure_ascii=False, indent=2).encode()


def write(name, members, top="Kavlo"):
    """members: (logical name, bytes) or (ZipInfo, bytes) with full names."""
    with zipfile.ZipFile(os.path.join(OUT, name), "w", zipfile.ZIP_DEFLATED) as z:
        for member, data in members:
            if isinstance(member, zipfile.ZipInfo):
                z.writestr(member, data)
            else:
                z.writestr(top + "/" + member, data)


def package(name, files=None, manifest=None, extra=(), top="Kavlo", **changes):
    files = dict(FILES if files is None else files)
    body = manifest if manifest is not None else versionup(files, **changes)
    write(name, [*files.items(), *extra, ("meta/versionup.json", body)], top)


package("good.zip")
package("top_lower.zip", top="kavlo")
package("output_file.zip", files={**FILES, "OUTPUT/notes.txt": b"x"})
package("no_kavlo_root.zip", managed_roots=["exec", "_internal", "meta", "docs"],
        files={k: v for k, v in FILES.items() if k != "kavlo.exe"})
package("remove_kavlo.zip", remove_roots=["KAVLO.EXE"])
package("txt_root.zip", files={**FILES, "README.txt": b"read me"}, managed_roots=ROOTS + ["README.txt"])
# A file packed but not listed, and one listed but not packed.
package("unlisted.zip", manifest=versionup(FILES), extra=[("docs/extra.txt", b"extra")])
package("missing.zip", manifest=versionup({**FILES, "docs/gone.txt": b"gone"}))
package("bad_digest.zip", manifest=versionup({**FILES, "docs/README.txt": b"other text"}))

link = zipfile.ZipInfo("Kavlo/_internal/link")
link.create_system = 3
link.external_attr = 0o120777 << 16
package("symlink.zip", extra=[(link, b"/etc/passwd")])

with zipfile.ZipFile(os.path.join(OUT, "too_many.zip"), "w", zipfile.ZIP_STORED) as z:
    for i in range(30001):
        z.writestr("Kavlo/_internal/f%05d" % i, b"")

# An older manifest that names the current roots in another order.
older = {
    "format": "Kavlo update package", "format_version": 1, "product": "Kavlo", "version": "1.22",
    "managed_roots": ["kavlo.exe", "_internal", "exec", "meta", "docs"],
    "files": {name: sha(data) for name, data in FILES.items()},
}
write("older_reordered.zip", [*FILES.items(), ("meta/KAVLO_UPDATE_INFO.json", json.dumps(older).encode())])
# The same with the supported order: a correct older package.
older["managed_roots"] = ROOTS
write("older_good.zip", [*FILES.items(), ("meta/KAVLO_UPDATE_INFO.json", json.dumps(older).encode())])

# Encrypted, by Info-ZIP (Python's zipfile cannot encrypt).
with tempfile.TemporaryDirectory() as work:
    os.makedirs(os.path.join(work, "Kavlo"))
    with open(os.path.join(work, "Kavlo", "kavlo.exe"), "wb") as f:
        f.write(b"program")
    subprocess.run(["zip", "-q", "-e", "-P", "x", "-r", os.path.abspath(os.path.join(OUT, "encrypted.zip")),
                    "Kavlo"], cwd=work, check=True)

# The installation good.zip makes.
for name, data in FILES.items():
    target = os.path.join(OUT, "good_tree", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(data)
with open(os.path.join(OUT, "good_tree", "meta", "versionup.json"), "wb") as f:
    f.write(versionup(FILES))
