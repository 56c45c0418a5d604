#!/usr/bin/env python3
"""Checks the Windows subsystem that executables ask for in their PE header.

    pe_subsystem.py gui|console FILE.exe...

"gui": Windows starts the program without a console window; "console": it runs in the
console it is started from (or one of its own). Exit 1 names each file that differs."""
import struct
import sys

SUBSYSTEMS = {2: "gui", 3: "console"}


def subsystem(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    if data[:2] != b"MZ":
        raise ValueError("not an MZ executable")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    optional = pe + 24  # after the signature and the file header
    # Subsystem sits at the same offset in the PE32 and PE32+ optional headers.
    value = struct.unpack_from("<H", data, optional + 68)[0]
    return SUBSYSTEMS.get(value, "subsystem %d" % value)


def main():
    want, files = sys.argv[1], sys.argv[2:]
    failed = False
    for path in files:
        try:
            got = subsystem(path)
        except (OSError, ValueError, struct.error) as error:
            got = str(error)
        if got != want:
            print("FAILED: %s is %s, not %s" % (path, got, want), file=sys.stderr)
            failed = True
        else:
            print("ok: %s is a %s program" % (path, want))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
