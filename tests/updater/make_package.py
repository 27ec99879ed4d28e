#!/usr/bin/env python3
"""Packs a program tree as an (unsigned) update package of the current layout.

make_package.py TREE OUT.zip VERSION [--remove ROOT]... [--stored]

TREE holds the program folders as installed (kavlo.exe, _internal/, exec/, meta/, docs/); every file
is listed in meta/versionup.json with its real SHA-256, and members go under the top folder "Kavlo".
"""

import hashlib
import json
import os
import sys
import zipfile

ROOTS = ["kavlo.exe", "exec", "_internal", "meta", "docs"]


def main():
    args = sys.argv[1:]
    tree, out, version = args[0], args[1], args[2]
    remove = [args[i + 1] for i, a in enumerate(args) if a == "--remove"]
    method = zipfile.ZIP_STORED if "--stored" in args else zipfile.ZIP_DEFLATED
    files = {}
    for folder, _, names in sorted(os.walk(tree)):
        for name in sorted(names):
            path = os.path.join(folder, name)
            logical = os.path.relpath(path, tree).replace(os.sep, "/")
            if logical == "meta/versionup.json":
                continue
            digest = hashlib.sha256()
            with open(path, "rb") as f:
                for piece in iter(lambda: f.read(1 << 20), b""):
                    digest.update(piece)
            files[logical] = (path, digest.hexdigest())
    manifest = {
        "format": "Kavlo versionup package",
        "format_version": 1,
        "product": "Kavlo",
        "version": version,
        "managed_roots": ROOTS,
        "remove_roots": remove,
        "files": {name: digest for name, (_, digest) in files.items()},
        "packaged_utc": "2026-12-15T00:00:00+00:00",
    }
    with zipfile.ZipFile(out, "w", method, allowZip64=True) as z:
        for name, (path, _) in files.items():
            z.write(path, "Kavlo/" + name)
        z.writestr("Kavlo/meta/versionup.json", json.dumps(manifest, ensure_ascii=False, indent=2))


main()
