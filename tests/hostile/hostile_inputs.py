#!/usr/bin/env python3
"""Hand-made hostile inputs through the real programs.

Converters (HEXLAY, RECLAY): whatever the input, the program ends by itself (no signal,
no sanitizer report), exits 0 (2 only for a command line without two paths), and leaves
in the output folder either the complete page image that the file rules give or nothing
at all: never a partial or temporary file.

Command line (sentrel COMMAND FILE against the device emulator): a file that must be
refused ends with exit status 1 and its message, and the emulated flash holds afterwards
exactly what the connection alone writes (page 0); the user, wave and base pages are
unchanged.
"""
import argparse
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None

RECORD = b"0123456789ABCDEF"
CRLF = b"\r\n"
BASE_PAGES = 2095            # device pages 2001..4095
BASE_RECORDS = BASE_PAGES * 64
BASE_RECORD_LIMIT = 133120   # what page 0 can count: 2080 full pages
USER_RECORDS = 960
GARBAGE = bytes((i * 151 + 7) % 256 for i in range(3000))


def records(n, start=0):
    return b"".join(b"%016X" % ((k * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF) + CRLF
                    for k in range(start, start + n))


def hexlay_image(data):
    text = data.hex().upper().encode()
    return text + b"F" * (-len(text) % 1024)


def reclay_image(data):
    text = b"".join(data[18 * k:18 * k + 16] for k in range((len(data) + 2) // 18))
    return text + b"F" * (-len(text) % 1024)


def voice_file(clips, count=None, tag=b"WAVEDATA", cut=0):
    """A .WBN file: clips is a list of (voice number, page count); count overrides the
    clip count in the header; cut drops that many bytes from the end."""
    head = tag + struct.pack("<h", len(clips) if count is None else count)
    index = b"".join(struct.pack("<hi", number, pages * 1024) for number, pages in clips)
    body = b"".join(b"%X" % (number % 16) * (1024 * pages) for number, pages in clips)
    data = head + index + body
    return data[:len(data) - cut] if cut else data


# Inputs for both converters: (row, file name, bytes).
CONVERTER_INPUTS = [
    ("empty file", "empty.mdb", b""),
    ("one byte", "one.mdb", b"\x5a"),
    ("binary garbage named .mdb", "garbage.mdb", GARBAGE),
    ("first line passes, garbage follows", "halfgood.mdb", RECORD + CRLF + GARBAGE),
    ("a NUL and 0xFF in the records", "nul.mdb", b"\x00" * 16 + CRLF + b"\xff" * 16 + CRLF),
    ("LF line ends", "lf.mdb", b"".join(RECORD + b"\n" for _ in range(70))),
    ("base capacity in records", "capacity.mdb", records(BASE_RECORDS)),
    ("base capacity and one record more", "capacity1.mdb", records(BASE_RECORDS + 1)),
]

# Names the chosen file and the output may carry.
AWKWARD_NAMES = [
    ("spaces", "my points file.mdb"),
    ("single quote", "Bob's points.mdb"),
    ("quote at both ends", "'quoted'.mdb"),
    ("double quotes", 'the "best" points.mdb'),
    ("backslashes", "C:\\Data\\points.mdb"),
    ("non-ASCII letters", "Zürich Größe ñandú 東京.mdb"),
    ("leading dash", "-points.mdb"),
]


def run(program, args, cwd, as_user=None):
    command = [program] + args
    if as_user:
        command = ["setpriv", "--reuid=" + as_user, "--regid=" + as_user, "--clear-groups", "--"] + command
    return subprocess.run(command, cwd=cwd, capture_output=True, timeout=300)


class Folder:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="hostile-")

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        for root, dirs, _ in os.walk(self.path):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.path)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ConverterTable(unittest.TestCase):
    CONVERTERS = [("hexlay", hexlay_image), ("reclay", reclay_image)]

    def assert_clean_end(self, done, expected_exit=0):
        self.assertGreaterEqual(done.returncode, 0, "ended by a signal")
        self.assertNotIn(b"Sanitizer", done.stderr)
        self.assertNotIn(b"runtime error", done.stderr)
        self.assertEqual(done.returncode, expected_exit, done.stderr[-2000:])

    def convert(self, which, folder, source, output, as_user=None):
        program = getattr(ARGS, which)
        return run(program, [f"'{source}'", f"'{output}'"], folder, as_user)

    def test_hostile_contents(self):
        for which, image in self.CONVERTERS:
            for row, name, data in CONVERTER_INPUTS:
                with self.subTest(converter=which, row=row), Folder() as folder:
                    write(os.path.join(folder, name), data)
                    done = self.convert(which, folder, name, "BIN_TMP")
                    self.assert_clean_end(done)
                    self.assertEqual(sorted(os.listdir(folder)), sorted([name, "BIN_TMP"]))
                    self.assertTrue(read(os.path.join(folder, "BIN_TMP")) == image(data), "page image differs")

    def test_awkward_names(self):
        data = records(70)
        for which, image in self.CONVERTERS:
            for row, name in AWKWARD_NAMES:
                with self.subTest(converter=which, row=row), Folder() as folder:
                    sub = os.path.join(folder, "app " + name.replace(".mdb", ""))
                    os.mkdir(sub)
                    source = os.path.join(folder, name)
                    output = os.path.join(sub, "BIN_TMP " + name)
                    write(source, data)
                    done = self.convert(which, folder, source, output)
                    self.assert_clean_end(done)
                    self.assertEqual(os.listdir(sub), ["BIN_TMP " + name])
                    self.assertEqual(read(output), image(data))

    def test_files_that_cannot_be_used(self):
        """The chosen file or the output cannot be used: a message, exit 0, and no output
        (and nothing else) left behind."""
        for which, _ in self.CONVERTERS:
            with self.subTest(converter=which, row="chosen file is a folder"), Folder() as folder:
                os.mkdir(os.path.join(folder, "points.mdb"))
                done = self.convert(which, folder, "points.mdb", "BIN_TMP")
                self.assert_clean_end(done)
                self.assertIn(b"points.mdb", done.stdout)
                self.assertIn(b"error!", done.stdout)
                self.assertEqual(os.listdir(folder), ["points.mdb"])
            with self.subTest(converter=which, row="output name is a folder"), Folder() as folder:
                write(os.path.join(folder, "points.mdb"), records(3))
                os.mkdir(os.path.join(folder, "BIN_TMP"))
                done = self.convert(which, folder, "points.mdb", "BIN_TMP")
                self.assert_clean_end(done)
                self.assertIn(b"error!", done.stdout)
                self.assertEqual(sorted(os.listdir(folder)), ["BIN_TMP", "points.mdb"])
                self.assertEqual(os.listdir(os.path.join(folder, "BIN_TMP")), [])
            with self.subTest(converter=which, row="chosen file missing"), Folder() as folder:
                done = self.convert(which, folder, "gone.mdb", "BIN_TMP")
                self.assert_clean_end(done)
                self.assertIn(b"gone.mdb error!", done.stdout)
                self.assertEqual(os.listdir(folder), [])
            with self.subTest(converter=which, row="too few arguments"), Folder() as folder:
                write(os.path.join(folder, "points.mdb"), records(3))
                done = run(getattr(ARGS, which), ["'points.mdb'"], folder)
                self.assert_clean_end(done, expected_exit=2)
                self.assertEqual(os.listdir(folder), ["points.mdb"])

    def test_a_file_size_limit_leaves_no_partial_output(self):
        """The disk fills while the page image is written (a file size limit, with SIGXFSZ
        at its default action): the converter says so and leaves nothing behind."""
        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        for which, _ in self.CONVERTERS:
            with self.subTest(converter=which), Folder() as folder:
                write(os.path.join(folder, "points.mdb"), records(64 * 100))
                done = subprocess.run([getattr(ARGS, which), "'points.mdb'", "'BIN_TMP'"], cwd=folder,
                                      capture_output=True, timeout=300, preexec_fn=limited)
                self.assert_clean_end(done)
                self.assertIn(b"BIN_TMP error! the file could not be written; no output written",
                              done.stdout)
                self.assertEqual(os.listdir(folder), ["points.mdb"])

    def test_without_permission(self):
        """A chosen file without read permission, and an output folder without write
        permission. Root reads and writes anything, so as root the programs run as the
        unprivileged user 'nobody'."""
        as_user = None
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("running as root and setpriv is missing: permissions cannot be denied")
            as_user = "65534"  # nobody
            for part in (ARGS.hexlay, ARGS.reclay):
                if subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   "test", "-x", part]).returncode != 0:
                    self.skipTest(f"the user nobody cannot run {part}")
        for which, _ in self.CONVERTERS:
            with self.subTest(converter=which, row="chosen file without read permission"), Folder() as folder:
                os.chmod(folder, 0o777)
                source = os.path.join(folder, "secret.mdb")
                write(source, records(3))
                os.chmod(source, 0o200)
                done = self.convert(which, folder, source, os.path.join(folder, "BIN_TMP"), as_user)
                self.assert_clean_end(done)
                self.assertIn(b"secret.mdb error!", done.stdout)
                self.assertEqual(os.listdir(folder), ["secret.mdb"])
            with self.subTest(converter=which, row="output folder without write permission"), Folder() as folder:
                os.chmod(folder, 0o755)
                source = os.path.join(folder, "points.mdb")
                write(source, records(3))
                os.chmod(source, 0o644)
                locked = os.path.join(folder, "locked")
                os.mkdir(locked)
                os.chmod(locked, 0o555)
                done = self.convert(which, folder, source, os.path.join(locked, "BIN_TMP"), as_user)
                self.assert_clean_end(done)
                self.assertIn(b"error!", done.stdout)
                self.assertEqual(os.listdir(locked), [])


# --- the command line against the device emulator -----------------------------------------

PAGE = 1024


def marked_flash():
    """A flash image whose pages 1..4095 each hold their own number, so that any page
    written shows; page 0 erased (the connection writes a fresh one)."""
    return b"F" * PAGE + b"".join((b"%04X" % k) * (PAGE // 4) for k in range(1, 4096))


def pages_of(data):
    return [data[i:i + PAGE] for i in range(0, len(data), PAGE)]


# Files that the three commands must refuse: (command, row, file name, bytes or a maker
# (folder -> path), message). Nothing beyond page 0 may reach the flash.
FORMAT_ERROR = "file format error!"
# The command line looks for the chosen file before it searches for the device.
NOT_A_FILE = "cannot open '"


def a_folder(folder):
    path = os.path.join(folder, "chosen.mdb")
    os.mkdir(path)
    return path


def a_fifo(folder):
    """A named pipe nobody writes to: opening it for reading would wait for good."""
    path = os.path.join(folder, "chosen.mdb")
    os.mkfifo(path)
    return path


def a_device(folder):
    """A character device of the test's own (the zero device's numbers), never a system
    file; only root can make one (None: the row is skipped)."""
    path = os.path.join(folder, "chosen.mdb")
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 5))
    except PermissionError:
        return None
    return path


NOT_REGULAR = "not a regular file"
TOO_LARGE = "the base area holds at most 133120 records!"
GOOD_THEN_TEXT = records(3) + b"not hex at all!!" + CRLF + records(3)
LF_ENDS = b"".join(RECORD + b"\n" for _ in range(70))


REFUSED = [
    ("update", "empty file", "empty.mdb", b"", FORMAT_ERROR),
    ("update", "one byte", "one.mdb", b"0", FORMAT_ERROR),
    ("update", "binary garbage named .mdb", "garbage.mdb", GARBAGE, FORMAT_ERROR),
    ("update", "lowercase first line", "lower.mdb", RECORD.lower() + CRLF + records(3), FORMAT_ERROR),
    ("update", "chosen file is a folder", None, a_folder, NOT_A_FILE),
    ("update", "chosen file missing", "gone.mdb", None, NOT_A_FILE),
    ("update", "base record limit and one record more", "big.mdb", records(BASE_RECORD_LIMIT + 1),
     "the file is too large for the device: 133121 records, " + TOO_LARGE),
    ("update", "binary: base record limit and one record more", "big.bin",
     RECORD + CRLF + b"\x01" * (8 * BASE_RECORD_LIMIT + 1 - 18), TOO_LARGE),
    ("update", "binary: more pages than the base area, all 0xFF", "huge.bin",
     RECORD + CRLF + b"\xff" * (512 * BASE_PAGES + 1 - 18), TOO_LARGE),
    ("update", "text after good lines", "text.mdb", GOOD_THEN_TEXT, FORMAT_ERROR),
    ("update", "LF line ends", "lf.mdb", LF_ENDS, FORMAT_ERROR),
    ("update", "a named pipe", None, a_fifo, NOT_REGULAR),
    ("update", "a device", None, a_device, NOT_REGULAR),
    ("upload-user", "empty file", "empty.txt", b"", FORMAT_ERROR),
    ("upload-user", "one byte", "one.txt", b"0", FORMAT_ERROR),
    ("upload-user", "binary garbage", "garbage.txt", GARBAGE, FORMAT_ERROR),
    ("upload-user", "chosen file is a folder", None, a_folder, NOT_A_FILE),
    ("upload-user", "text after good lines", "text.txt", GOOD_THEN_TEXT, FORMAT_ERROR),
    ("upload-user", "LF line ends", "lf.txt", LF_ENDS, FORMAT_ERROR),
    ("upload-user", "CR LF first, then LF line ends", "mixed.txt", RECORD + CRLF + LF_ENDS, FORMAT_ERROR),
    ("upload-user", "a named pipe", None, a_fifo, NOT_REGULAR),
    ("upload-voice", "empty file", "empty.WBN", b"", FORMAT_ERROR),
    ("upload-voice", "one byte", "one.WBN", b"W", FORMAT_ERROR),
    ("upload-voice", "binary garbage", "garbage.WBN", GARBAGE, FORMAT_ERROR),
    ("upload-voice", "a record file", "records.WBN", records(64), FORMAT_ERROR),
    ("upload-voice", "tag in lower case", "tag.WBN", voice_file([(1, 1)], tag=b"wavedata"), FORMAT_ERROR),
    ("upload-voice", "151 clips", "many.WBN", voice_file([(1, 0)] * 151), FORMAT_ERROR),
    ("upload-voice", "negative clip count", "negative.WBN", voice_file([], count=-2), FORMAT_ERROR),
    ("upload-voice", "claims more pages than it holds", "short.WBN",
     voice_file([(1, 2), (2, 3)], cut=1000), FORMAT_ERROR),
    ("upload-voice", "claims more clips than it holds", "fewer.WBN",
     voice_file([(1, 1)], count=2), FORMAT_ERROR),
    ("upload-voice", "clips beyond the wave area", "huge.WBN",
     voice_file([(1, 1000), (2, 986)]), FORMAT_ERROR),
    ("upload-voice", "chosen file is a folder", None, a_folder, NOT_A_FILE),
    ("upload-voice", "a named pipe", None, a_fifo, NOT_REGULAR),
    ("upload-voice", "a device", None, a_device, NOT_REGULAR),
]


class Emulator:
    """devsim on a pseudo-terminal under a link name, with a marked flash file."""

    def __init__(self, folder, as_user=None):
        self.link = os.path.join(folder, "gps")
        self.flash_path = os.path.join(folder, "gps.flash")
        self.before = marked_flash()
        write(self.flash_path, self.before)
        command = [sys.executable, ARGS.devsim, "--link", self.link, "--flash", self.flash_path]
        if as_user:
            os.chmod(self.flash_path, 0o666)
            command = ["setpriv", "--reuid=" + as_user, "--regid=" + as_user, "--clear-groups", "--"] + command
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.proc.stdout.readline()  # the terminal's name: it is up
        if not os.path.lexists(self.link):
            raise RuntimeError("devsim did not start: " + self.proc.stderr.read().decode())

    def stop(self):
        """Ends the emulator (which saves the flash) and returns the flash pages."""
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return pages_of(read(self.flash_path))


class CommandLineTable(unittest.TestCase):
    def setUp(self):
        if not ARGS.sentrel:
            self.skipTest("the sentrel program is not part of this build (configured without Qt)")

    def run_on_device(self, folder, command, chosen, as_user=None):
        device = Emulator(folder, as_user)
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        env["TMPDIR"] = folder
        line = [ARGS.sentrel, "--port", device.link, command, chosen]
        if as_user:
            line = ["setpriv", "--reuid=" + as_user, "--regid=" + as_user, "--clear-groups", "--"] + line
        try:
            done = subprocess.run(line, cwd=folder, capture_output=True, timeout=600, env=env)
        finally:
            after = device.stop()
        return done, pages_of(device.before), after

    def assert_only_page0_written(self, before, after):
        self.assertEqual(len(after), 4096)
        changed = [k for k in range(1, 4096) if before[k] != after[k]]
        self.assertEqual(changed, [], "pages written beyond page 0")

    def assert_refused(self, done, message, before, after):
        err = done.stderr.decode("utf-8", "replace")
        self.assertGreaterEqual(done.returncode, 0, "ended by a signal")
        self.assertNotIn("Sanitizer", err)
        self.assertEqual(done.returncode, 1, err)
        self.assertIn(message, err)
        self.assert_only_page0_written(before, after)

    def test_refused_files(self):
        for command, row, name, content, message in REFUSED:
            with self.subTest(command=command, row=row), Folder() as folder:
                if callable(content):
                    chosen = content(folder)
                    if chosen is None:
                        self.skipTest("only root can make a device node in the test's folder")
                else:
                    chosen = os.path.join(folder, name)
                    if content is not None:
                        write(chosen, content)
                done, before, after = self.run_on_device(folder, command, chosen)
                self.assert_refused(done, message, before, after)

    def test_refused_without_read_permission(self):
        if os.geteuid() != 0:
            as_user = None
        elif shutil.which("setpriv"):
            as_user = "65534"  # nobody: root reads anything
        else:
            self.skipTest("running as root and setpriv is missing: permissions cannot be denied")
        for command, content in (("update", records(3)), ("upload-user", records(3)),
                                 ("upload-voice", voice_file([(1, 1)]))):
            with self.subTest(command=command), Folder() as folder:
                os.chmod(folder, 0o777)
                chosen = os.path.join(folder, "secret.file")
                write(chosen, content)
                os.chmod(chosen, 0o200)
                done, before, after = self.run_on_device(folder, command, chosen, as_user)
                self.assert_refused(done, FORMAT_ERROR, before, after)

    def test_awkward_names_are_used_whole(self):
        data = records(70)
        image = pages_of(reclay_image(data))
        for row, name in AWKWARD_NAMES:
            with self.subTest(row=row), Folder() as folder:
                chosen = os.path.join(folder, name)
                write(chosen, data)
                done, before, after = self.run_on_device(folder, "update", chosen)
                self.assertEqual(done.returncode, 0, done.stderr.decode("utf-8", "replace"))
                self.assertEqual(after[2001:2003], image)
                self.assertEqual(after[1:2001], before[1:2001])
                self.assertEqual(after[2003:], before[2003:])

    def test_capacities(self):
        """Exactly what the area holds is written whole: for the base area, as many records
        as page 0 can count. One record more is refused whole before anything is sent, the
        user upload as the base update (table above): nothing is written in part."""
        with self.subTest(row="base record limit"), Folder() as folder:
            chosen = os.path.join(folder, "full.mdb")
            data = records(BASE_RECORD_LIMIT)
            write(chosen, data)
            done, before, after = self.run_on_device(folder, "update", chosen)
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
            image = pages_of(reclay_image(data))
            self.assertEqual(len(image), 2080)
            self.assertTrue(after[2001:2001 + 2080] == image, "base area differs")
            self.assertEqual(after[1:2001], before[1:2001])
            self.assertEqual(after[2001 + 2080:], before[2001 + 2080:])
        with self.subTest(row="user capacity and one record more"), Folder() as folder:
            chosen = os.path.join(folder, "user.txt")
            data = records(USER_RECORDS + 1)
            write(chosen, data)
            done, before, after = self.run_on_device(folder, "upload-user", chosen)
            self.assert_refused(done, "filedata more than userdata space,maybe lost some data!\n"
                                "the file holds %d records, the user area holds at most %d"
                                % (USER_RECORDS + 1, USER_RECORDS), before, after)

    def test_records_carrying_a_device_command(self):
        """Sent inside a page frame, a "$" starts a new frame on the device: records that
        spell "$GPRMCDEL2001-4095*" erase the whole base area, and binary garbage after a
        good first line breaks the page frames. Every record of a record file is checked
        and a voice file's pages are, so such a file is refused before anything is sent."""
        data = RECORD + CRLF + b"$GPRMCDEL2001-40" + CRLF + b"95*0000000000000" + CRLF + records(10)
        page = (b"0" * 100 + b"$GPRMCDEL2001-4095*").ljust(PAGE, b"0")
        voice = b"WAVEDATA" + struct.pack("<hhi", 1, 1, PAGE) + page
        garbage = RECORD + CRLF + GARBAGE
        for command, name, data in (("update", "points.mdb", data), ("upload-user", "user.txt", data),
                                    ("upload-voice", "voice.WBN", voice),
                                    ("update", "halfgood.mdb", garbage), ("upload-user", "halfgood.txt", garbage)):
            with self.subTest(command=command), Folder() as folder:
                chosen = os.path.join(folder, name)
                write(chosen, data)
                done, before, after = self.run_on_device(folder, command, chosen)
                self.assert_refused(done, FORMAT_ERROR, before, after)

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--hexlay", required=True)
    parser.add_argument("--reclay", required=True)
    parser.add_argument("--sentrel", default="")
    parser.add_argument("--devsim", default="")
    ARGS, rest = parser.parse_known_args()
    for option in ("hexlay", "reclay", "sentrel", "devsim"):
        if getattr(ARGS, option):
            setattr(ARGS, option, os.path.abspath(getattr(ARGS, option)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
