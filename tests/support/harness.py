"""What the python scripts that run the real sentrel program against the device emulator
devsim share: made-up records and the pages they become, the page 0 count fields, the
headless environment of a run, running the program, starting and stopping devsim and
reading its flash file.

A script imports it after putting this folder on sys.path, from its own location:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
"""
import argparse
import os
import subprocess
import sys
import time

PAGE = 1024


def command_line(*names):
    """The paths a script's command line names (--sentrel PATH --devsim PATH ...), made
    absolute, in the order asked, and the argv the rest leaves for unittest.main."""
    parser = argparse.ArgumentParser()
    for name in names:
        parser.add_argument("--" + name, required=True)
    args, rest = parser.parse_known_args()
    return [os.path.abspath(getattr(args, name)) for name in names], [sys.argv[0]] + rest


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


class QuietStdio:
    """Standard input that ends at once (empty) and an output that nobody reads, as regular
    files in a folder of the test's own: no test opens the system's null device.

    Pass .empty as stdin and .discard as stdout or stderr; close() when done."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        empty = os.path.join(folder, "empty-input")
        open(empty, "wb").close()
        self.empty = open(empty, "rb")
        self.discard = open(os.path.join(folder, "discarded-output"), "ab")

    def close(self):
        self.empty.close()
        self.discard.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def run_headless(argv, folder, timeout):
    """Runs argv without a display, with its temporary files under folder/tmp.

    Returns (exit status, standard error); the status is None when the run did not end
    within timeout seconds and was killed."""
    tmp = os.path.join(folder, "tmp")
    os.makedirs(tmp, exist_ok=True)
    with QuietStdio(os.path.join(folder, "stdio")) as stdio:
        proc = subprocess.Popen(argv, stdin=stdio.empty, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=headless_env(tmp))
        try:
            _, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
            return None, err
    return proc.returncode, err


def stop_process(proc, timeout=30):
    """Ends proc (SIGTERM, SIGKILL when it has not ended after timeout seconds), waits for
    it and closes its pipes."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for pipe in (proc.stdin, proc.stdout, proc.stderr):
        if pipe is not None:
            pipe.close()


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
