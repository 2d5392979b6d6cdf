#!/usr/bin/env python3
"""Writes a zip archive from a JSON manifest, names stored exactly as given.

usage: make_zip.py MANIFEST ARCHIVE stored|deflated
MANIFEST: [{"name": ..., "data": text, "symlink": bool}, ...] in archive order;
a symlink entry is stored as a Unix symbolic link whose target is "data".
"""

import json
import stat
import sys
import zipfile


def make_zip(manifest_path, archive_path, mode):
    with open(manifest_path, encoding="utf-8") as handle:
        manifest = json.load(handle)
    method = zipfile.ZIP_STORED if mode == "stored" else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(archive_path, "w", method) as archive:
        for entry in manifest:
            info = zipfile.ZipInfo(entry["name"])
            info.compress_type = method
            if entry["symlink"]:
                info.create_system = 3
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
            archive.writestr(info, entry["data"].encode("utf-8"))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.stderr.write("usage: make_zip.py MANIFEST ARCHIVE stored|deflated\n")
        sys.exit(2)
    make_zip(*sys.argv[1:])
