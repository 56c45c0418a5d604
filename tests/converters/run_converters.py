#!/usr/bin/env python3
"""Runs the built HEXLAY and RECLAY programs on small inputs and compares, byte for
byte, the page image file they leave and everything they print, against the results
written out below from the file rules:

  HEXLAY: blocks of 512 bytes -> 1024 uppercase hex characters; a partial last block is
          completed with 0xFF. Counts line: c, c*512, L + (L mod 512).
  RECLAY: n = (L + 2) // 18 records, record k = bytes 18k..18k+15; the last page is
          completed with 'F'. Counts line: (16n) mod 1024, n - 1.
"""
import argparse
import os
import subprocess
import sys
import tempfile

FAILURES = []
# Words put in front of every program's command (the cross build's emulator: wine-run).
RUNNER = []


def check(name, condition, detail=""):
    if not condition:
        FAILURES.append(f"{name}: {detail}")


def hexlay_progress(c):
    return "".join("finshed %3d%% \r" % ((j + 1) * 100 // c) for j in range(c))


def reclay_progress(n):
    return "".join("finshed %3d%% \r" % (i * 100 // (n - 1) + 1) for i in range(n - 1))


def hexlay_console(L, out):
    rem = L % 512
    c = L // 512 + (1 if rem else 0)
    return (f"record_count:{c},record*512:{c * 512},filelength+record_ext:{L + rem}\n"
            "begin translet data:\n" + hexlay_progress(c) + f"write data now..'{out}'..\n" + "finshed.\n")


def rec(k):
    """A made-up record: 16 uppercase hexadecimal digits."""
    return "%016X" % ((k * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF)


def run(program, args, cwd):
    done = subprocess.run(RUNNER + [program] + args, cwd=cwd, capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def leftovers(folder, allowed):
    return sorted(set(os.listdir(folder)) - set(allowed))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


# --- HEXLAY -----------------------------------------------------------------------------

def data(length):
    return bytes((i * 7 + 3) & 0xFF for i in range(length))


HEXLAY_CASES = [
    # name, input bytes, console after the counts line is derived, expected output
    ("empty input", b"", b""),
    ("bytes 00 0A FF", b"\x00\x0a\xff", b"000AFF" + b"F" * 1018),
    ("512 bytes, no fill", data(512), data(512).hex().upper().encode()),
    ("513 bytes, 511 fill bytes", data(513), data(513).hex().upper().encode() + b"F" * 1022),
    ("1000 bytes, 24 fill bytes", data(1000), data(1000).hex().upper().encode() + b"F" * 48),
    ("1024 bytes, second block as it is", data(1023) + b"\x5a", data(1023).hex().upper().encode() + b"5A"),
    ("three blocks", data(1536), data(1536).hex().upper().encode()),
]

# Counts lines of the worked cases, written out by hand.
HEXLAY_COUNTS = {
    "empty input": "record_count:0,record*512:0,filelength+record_ext:0\n",
    "bytes 00 0A FF": "record_count:1,record*512:512,filelength+record_ext:6\n",
    "512 bytes, no fill": "record_count:1,record*512:512,filelength+record_ext:512\n",
    "513 bytes, 511 fill bytes": "record_count:2,record*512:1024,filelength+record_ext:514\n",
    "1000 bytes, 24 fill bytes": "record_count:2,record*512:1024,filelength+record_ext:1488\n",
    "1024 bytes, second block as it is": "record_count:2,record*512:1024,filelength+record_ext:1024\n",
    "three blocks": "record_count:3,record*512:1536,filelength+record_ext:1536\n",
}
HEXLAY_PROGRESS = {
    "empty input": "",
    "513 bytes, 511 fill bytes": "finshed  50% \rfinshed 100% \r",
    "three blocks": "finshed  33% \rfinshed  66% \rfinshed 100% \r",
}


def test_hexlay(hexlay, root):
    folder = os.path.join(root, "hex folder with spaces")
    os.mkdir(folder)
    for name, inp, expected in HEXLAY_CASES:
        check(name, len(expected) % 1024 == 0 and len(expected) == -(-2 * len(inp) // 1024) * 1024, "table")
        src = os.path.join(folder, "in put.bin")
        out = os.path.join(folder, "BIN_TMP")
        write(src, inp)
        for quoted in (True, False):
            if os.path.exists(out):
                os.remove(out)
            args = [f"'{src}'", f"'{out}'"] if quoted else [src, out]
            rc, stdout, stderr = run(hexlay, args, folder)
            console = hexlay_console(len(inp), out)
            check(f"hexlay {name}: counts", console.startswith(HEXLAY_COUNTS[name]), console)
            if name in HEXLAY_PROGRESS:
                check(f"hexlay {name}: progress", HEXLAY_PROGRESS[name] in console, console)
            check(f"hexlay {name} quoted={quoted}: exit", rc == 0, rc)
            check(f"hexlay {name} quoted={quoted}: console", stdout == console.encode(), repr(stdout[:300]))
            check(f"hexlay {name} quoted={quoted}: stderr", stderr == b"", stderr)
            check(f"hexlay {name} quoted={quoted}: output", os.path.exists(out) and read(out) == expected,
                  os.path.exists(out) and len(read(out)))
            check(f"hexlay {name}: leftovers", leftovers(folder, ["in put.bin", "BIN_TMP"]) == [], os.listdir(folder))

    # An existing output is replaced whole.
    out = os.path.join(folder, "BIN_TMP")
    write(out, b"X" * 5000)
    rc, _, _ = run(hexlay, [f"'{os.path.join(folder, 'in put.bin')}'", f"'{out}'"], folder)
    check("hexlay replaces an older output", read(out) == HEXLAY_CASES[-1][2], len(read(out)))

    # Input that cannot be opened (missing; a folder): message, no output.
    for bad in (os.path.join(folder, "missing.bin"), folder):
        out = os.path.join(root, "hex_out")
        rc, stdout, _ = run(hexlay, [f"'{bad}'", f"'{out}'"], root)
        check(f"hexlay bad input {bad}", rc == 0 and stdout == f"{bad} error!\n".encode(), (rc, stdout))
        check(f"hexlay bad input {bad}: no output", not os.path.exists(out))

    # Output that cannot be created: missing folder, or a folder in its place.
    src = os.path.join(folder, "in put.bin")
    for bad in (os.path.join(root, "no such folder", "BIN_TMP"), os.path.join(root, "hex folder with spaces")):
        rc, stdout, _ = run(hexlay, [f"'{src}'", f"'{bad}'"], root)
        check(f"hexlay bad output {bad}", rc == 0 and stdout == f"{bad} error!\n".encode(), (rc, stdout))
    check("hexlay bad output: nothing left", not os.path.exists(os.path.join(root, "no such folder")))
    check("hexlay bad output: folder intact", leftovers(folder, ["in put.bin", "BIN_TMP"]) == [], os.listdir(folder))


# --- RECLAY -----------------------------------------------------------------------------

def records_file(count, last_line_end=True):
    text = "".join(rec(k) + "\r\n" for k in range(count))
    if not last_line_end and count:
        text = text[:-2]
    return text.encode()


def reclay_expected(inp, src, out):
    """Console and output for an input of n >= 1 records."""
    n = (len(inp) + 2) // 18
    first = inp[:18].split(b"\0")[0]
    console = (f"** compositor file {src}**\nrecord:{n}\n".encode() + b"first_record:" + first + b"\n" +
               f"create new file:{out}\ndata_1k_ext:{16 * n % 1024} record_count:{n - 1}\n".encode() +
               reclay_progress(n).encode())
    body = b"".join(inp[18 * k:18 * k + 16] for k in range(n))
    return console, body + b"F" * (-len(body) % 1024)


R0 = rec(0).encode()

RECLAY_CASES = [
    # name, input, expected output (None: derived by reclay_expected), expected console tail
    ("one record with CR LF", R0 + b"\r\n", R0 + b"F" * 1008,
     "record:1\nfirst_record:" + rec(0) + "\r\n\ncreate new file:{out}\ndata_1k_ext:16 record_count:0\n"),
    ("one record without CR LF", R0, R0 + b"F" * 1008,
     "record:1\nfirst_record:" + rec(0) + "\ncreate new file:{out}\ndata_1k_ext:16 record_count:0\n"),
    ("64 records, no fill", records_file(64), "".join(rec(k) for k in range(64)).encode(),
     "data_1k_ext:0 record_count:63\n"),
    ("65 records", records_file(65), "".join(rec(k) for k in range(65)).encode() + b"F" * 1008,
     "data_1k_ext:16 record_count:64\n"),
    ("4 records: progress 1, 34, 67", records_file(4), "".join(rec(k) for k in range(4)).encode() + b"F" * 960,
     "data_1k_ext:64 record_count:3\nfinshed   1% \rfinshed  34% \rfinshed  67% \r"),
    ("last record without CR LF", records_file(65, last_line_end=False),
     "".join(rec(k) for k in range(65)).encode() + b"F" * 1008, "data_1k_ext:16 record_count:64\n"),
    ("stray line end and partial line after the records", records_file(3) + b"\r\n0123",
     "".join(rec(k) for k in range(3)).encode() + b"F" * 976, "data_1k_ext:48 record_count:2\n"),
    ("17-character lines shift by one byte a line", b"0123456789ABCDEFX\r\n" * 3,
     b"0123456789ABCDEF" + b"\n0123456789ABCDE" + b"\r\n0123456789ABCD" + b"F" * 976,
     "record:3\nfirst_record:0123456789ABCDEFX\r\ncreate new file:{out}\n"),
    ("a NUL in the first line ends its printed text", b"01234567\x009ABCDEF\r\n" + R0 + b"\r\n",
     b"01234567\x009ABCDEF" + R0 + b"F" * 992, "record:2\nfirst_record:01234567\ncreate new file:{out}\n"),
    ("5000 records", records_file(5000), "".join(rec(k) for k in range(5000)).encode() + b"F" * 896,
     "data_1k_ext:128 record_count:4999\n"),
]


def test_reclay(reclay, root):
    folder = os.path.join(root, "rec folder with spaces")
    os.mkdir(folder)
    src = os.path.join(folder, "my base.mdb")
    out = os.path.join(folder, "BIN_TMP")
    for name, inp, expected, tail in RECLAY_CASES:
        write(src, inp)
        console, derived = reclay_expected(inp, src, out)
        check(f"reclay {name}: table", derived == expected, (len(derived), len(expected)))
        check(f"reclay {name}: console tail", tail.format(out=out).encode() in console, console[-300:])
        for quoted in (True, False):
            if os.path.exists(out):
                os.remove(out)
            args = [f"'{src}'", f"'{out}'"] if quoted else [src, out]
            rc, stdout, stderr = run(reclay, args, folder)
            check(f"reclay {name} quoted={quoted}: exit", rc == 0, rc)
            check(f"reclay {name} quoted={quoted}: console", stdout == console,
                  repr(stdout[:400]) + " != " + repr(console[:400]))
            check(f"reclay {name} quoted={quoted}: stderr", stderr == b"", stderr)
            check(f"reclay {name} quoted={quoted}: output", os.path.exists(out) and read(out) == expected,
                  os.path.exists(out) and len(read(out)))
            check(f"reclay {name}: leftovers", leftovers(folder, ["my base.mdb", "BIN_TMP"]) == [], os.listdir(folder))

    # No record (empty, or shorter than 16 bytes): an empty output is created.
    for inp in (b"", b"0123456789ABCDE"):
        write(src, inp)
        if os.path.exists(out):
            os.remove(out)
        rc, stdout, _ = run(reclay, [f"'{src}'", f"'{out}'"], folder)
        console = (f"** compositor file {src}**\nrecord:0\nfirst_record:\ncreate new file:{out}\n"
                   "data_1k_ext:0 record_count:0\n").encode()
        check(f"reclay no record ({len(inp)} bytes)", rc == 0 and stdout == console, repr(stdout))
        check(f"reclay no record ({len(inp)} bytes): empty output", os.path.exists(out) and read(out) == b"")

    # Input that cannot be opened.
    for bad in (os.path.join(folder, "missing.mdb"), folder):
        target = os.path.join(root, "rec_out")
        rc, stdout, _ = run(reclay, [f"'{bad}'", f"'{target}'"], root)
        console = f"** compositor file {bad}**\n  file path:{bad} error!\n".encode()
        check(f"reclay bad input {bad}", rc == 0 and stdout == console, (rc, stdout))
        check(f"reclay bad input {bad}: no output", not os.path.exists(target))

    # Output that cannot be created: the input has been read, then "\n" and the message.
    write(src, R0 + b"\r\n")
    for bad in (os.path.join(root, "no such folder", "BIN_TMP"), os.path.join(root, "rec folder with spaces")):
        rc, stdout, _ = run(reclay, [f"'{src}'", f"'{bad}'"], root)
        console = (f"** compositor file {src}**\nrecord:1\nfirst_record:{rec(0)}\r\n\n"
                   f"  file path:{bad} error!\n").encode()
        check(f"reclay bad output {bad}", rc == 0 and stdout == console, (rc, stdout))
    check("reclay bad output: nothing left", not os.path.exists(os.path.join(root, "no such folder")))


# --- Both -------------------------------------------------------------------------------

def test_command_lines(hexlay, reclay, root):
    folder = os.path.join(root, "empty cwd")
    os.mkdir(folder)
    for program in (hexlay, reclay):
        for args in ([], ["'only one'"]):
            rc, stdout, stderr = run(program, args, folder)
            name = f"{os.path.basename(program)} {args}"
            check(f"{name}: exit 2", rc == 2, rc)
            check(f"{name}: usage on stderr only", stdout == b"" and stderr.startswith(b"usage:"), (stdout, stderr))
            check(f"{name}: nothing written", os.listdir(folder) == [], os.listdir(folder))
    # Backslashes and an apostrophe inside the quotes are part of the name. On Windows a
    # backslash separates folders: the case is about POSIX names only.
    if reclay.lower().endswith(".exe"):
        return
    src = os.path.join(folder, "a\\b c's.mdb")
    out = os.path.join(folder, "out\\put")
    write(src, R0 + b"\r\n")
    rc, stdout, _ = run(reclay, [f"'{src}'", f"'{out}'"], folder)
    check("reclay literal quoted names", rc == 0 and os.path.exists(out) and read(out) == R0 + b"F" * 1008, stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hexlay", required=True)
    parser.add_argument("--reclay", required=True)
    parser.add_argument("--runner", action="append", default=[],
                        help="one word of a command that runs the programs (repeat for more)")
    options = parser.parse_args()
    RUNNER.extend(options.runner)
    with tempfile.TemporaryDirectory() as root:
        test_hexlay(options.hexlay, root)
        test_reclay(options.reclay, root)
        test_command_lines(options.hexlay, options.reclay, root)
    for failure in FAILURES:
        print("FAIL", failure)
    print("converters:", "FAILED" if FAILURES else "all cases pass")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
