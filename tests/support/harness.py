"""What the python scripts that run the real sentrel program against the device emulator
devsim share: made-up records and the pages they become, the page 0 count fields, the
headless environment of a run, starting devsim and reading its flash file.

A script imports it after putting this folder on sys.path, from its own location:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
"""
import os
import subprocess
import sys
import time

PAGE = 1024


# ---- records and pages ---------------------------------------------------------------------

def rec(k):
    """A made-up record: 16 uppercase hexadecimal digits, never the empty record."""
    return "%016X" % (((k + 1) * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF)


def records(n, start=0):
    return [rec(start + k) for k in range(n)]


def record_file(recs):
    return "".join(r + "\r\n" for r in recs).encode("ascii")


def pages_of(recs):
    """The pages a record text file becomes: 64 records a page, the last filled with F."""
    text = "".join(recs)
    if len(text) % PAGE:
        text += "F" * (PAGE - len(text) % PAGE)
    return [text[i:i + PAGE] for i in range(0, len(text), PAGE)]


def number_field(x):
    """A count field of page 0: 8 hexadecimal digits, least significant byte first."""
    digits = "%08X" % x
    return "".join(digits[i:i + 2] for i in range(6, -1, -2))


def base_count(page0):
    return page0[16:24]


def user_count(page0):
    return page0[48:56]


# ---- the emulator and the program ----------------------------------------------------------

def headless_env(tmpdir):
    """The environment of a run: no display, temporary files under tmpdir."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    env["TMPDIR"] = tmpdir
    return env


def start_devsim(devsim, link, flash, options, start_seconds, up=os.path.exists):
    """Starts devsim on a pseudo-terminal under the name link and waits until up(link).

    Returns the process and the first line it printed (the terminal's name)."""
    proc = subprocess.Popen(
        [sys.executable, devsim, "--link", link, "--flash", flash] + list(options),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first_line = proc.stdout.readline()
    deadline = time.monotonic() + start_seconds
    while not up(link):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("devsim did not start: " + proc.stderr.read())
        time.sleep(0.01)
    return proc, first_line


def read_pages(path):
    """The pages of a flash file."""
    with open(path, "rb") as f:
        data = f.read().decode("ascii")
    return [data[i:i + PAGE] for i in range(0, len(data), PAGE)]
