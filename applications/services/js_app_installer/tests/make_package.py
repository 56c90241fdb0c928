#!/usr/bin/python3
"""Builds an app package (a tar archive, gzip-compressed unless --plain) from a list of entries.

Usage: make_package.py OUT [--plain] [--format gnu|pax|ustar] ENTRY...
Entries (name is the name stored in the archive):
  tree:SRC:NAME        the host folder SRC and everything below it, stored as NAME
  file:NAME:TEXT       a plain file holding TEXT
  dir:NAME             a folder
  symlink:NAME:TARGET  a symbolic link
  hardlink:NAME:TARGET a hard link
  chardev:NAME, blockdev:NAME, fifo:NAME   special files
"""
import io
import sys
import tarfile

FORMATS = {"gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT, "ustar": tarfile.USTAR_FORMAT}
SPECIAL = {"symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE, "chardev": tarfile.CHRTYPE,
           "blockdev": tarfile.BLKTYPE, "fifo": tarfile.FIFOTYPE, "dir": tarfile.DIRTYPE}


def add_entry(tar, entry):
    kind, _, rest = entry.partition(":")
    if kind == "tree":
        src, _, name = rest.partition(":")
        tar.add(src, arcname=name, recursive=True)
        return
    if kind == "file":
        name, _, text = rest.partition(":")
        data = text.encode()
        info = tarfile.TarInfo(name)
        info.size = len(data)
        info.mode = 0o644
        tar.addfile(info, io.BytesIO(data))
        return
    name, _, target = rest.partition(":")
    info = tarfile.TarInfo(name)
    info.type = SPECIAL[kind]
    info.linkname = target
    info.mode = 0o755 if kind == "dir" else 0o644
    tar.addfile(info)


def main(argv):
    out = argv[1]
    mode = "w:gz"
    fmt = tarfile.GNU_FORMAT
    entries = []
    args = iter(argv[2:])
    for arg in args:
        if arg == "--plain":
            mode = "w"
        elif arg == "--format":
            fmt = FORMATS[next(args)]
        else:
            entries.append(arg)
    with tarfile.open(out, mode, format=fmt) as tar:
        for entry in entries:
            add_entry(tar, entry)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
