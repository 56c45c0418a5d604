#!/usr/bin/env python3
"""The real sentrel program on its command line against the device emulator devsim.

Every run goes through the program's search, handshake and page 0 write-back before its
operation; the emulator's flash file is read afterwards to see what reached the device.
No display is needed: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are removed from the
environment of every run.

usage: cli_test.py --sentrel PATH --devsim PATH [unittest options]
"""
import fcntl
import json
import os
import pty
import resource
import select
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import (PAGE, base_count, command_line, headless_env, number_field, pages_of, read_pages,  # noqa: E402
                     QuietStdio, record_file, records, start_devsim, stop_process, user_count)

SENTREL = None
DEVSIM = None

EMPTY_RECORD = "F" * 16
NOT_CONNECTED = "Your Alveron is not connected. Please check and try again."
PARTIAL_DATABASE = "the device now holds a partial database: run the update again"


def voice_count(page0):
    return page0[80:88]


def voice_entry(page0, k):
    return page0[96 + 4 * (k - 1):100 + 4 * (k - 1)]


def frames_received(log):
    """The frames that devsim's --log says it received, in order."""
    try:
        with open(log) as f:
            return [line.rstrip("\n").split(" ", 2)[2] for line in f
                    if line.split(" ", 2)[1:2] == ["<"]]
    except FileNotFoundError:
        return []


class Device:
    """One devsim on a pseudo-terminal reachable under a fixed link name."""

    def __init__(self, folder, name, *options, flash=None):
        self.link = os.path.join(folder, name)
        self.flash_path = flash or os.path.join(folder, name + ".flash")
        self.proc, first_line = start_devsim(DEVSIM, self.link, self.flash_path,
                                             ["--erase-ms", "40"] + list(options), 10)
        self.pty = first_line.strip()

    def stop(self):
        stop_process(self.proc, 10)

    def pages(self):
        return read_pages(self.flash_path)


class CliTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sentrel-cli-test-")
        self.tmp = os.path.join(self.folder, "tmp")
        os.mkdir(self.tmp)
        self.stdio = QuietStdio(os.path.join(self.folder, "stdio"))
        self.devices = []

    def tearDown(self):
        for device in self.devices:
            device.stop()
        self.stdio.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def device(self, *options, name="gps", flash=None):
        device = Device(self.folder, name, *options, flash=flash)
        self.devices.append(device)
        return device

    def path(self, name, content=None):
        p = os.path.join(self.folder, name)
        if content is not None:
            with open(p, "wb") as f:
                f.write(content)
        return p

    def program_with_reclay(self, script):
        """A copy of sentrel in a folder of its own beside a reclay that is the shell script
        given; returns the program's path."""
        app = self.path("app")
        os.mkdir(app)
        program = os.path.join(app, "sentrel")
        try:
            os.link(SENTREL, program)
        except OSError:
            shutil.copy2(SENTREL, program)
        with open(os.path.join(app, "reclay"), "w") as f:
            f.write(script)
        os.chmod(os.path.join(app, "reclay"), 0o755)
        return program

    def start(self, *args, stdin=None, preexec_fn=None):
        return subprocess.Popen([SENTREL] + list(args), stdin=stdin or self.stdio.empty, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, errors="surrogateescape",
                                env=headless_env(self.tmp), preexec_fn=preexec_fn)

    def run_sentrel(self, *args, preexec_fn=None):
        proc = self.start(*args, preexec_fn=preexec_fn)
        out, err = proc.communicate(timeout=60)
        return proc.returncode, out, err

    def run_on(self, device, *args):
        return self.run_sentrel("--port", device.link, *args)

    def assert_run(self, status, result, *messages):
        rc, _, err = result
        self.assertEqual(rc, status, err)
        lines = err.splitlines()
        for message in messages:
            self.assertIn(message, lines, err)

    def assert_no_leftovers(self):
        """Each run's private page image folder is gone once the run has ended."""
        self.assertEqual(os.listdir(self.tmp), [])

    def on_terminal(self, args, answer, before_answer=None, line_end=b"\n"):
        """Runs sentrel with standard input and error on a terminal, answering the first
        question (if answer is given; before_answer() is called first; the answer ends with
        line_end); returns the exit status and what the terminal showed."""
        pid, fd = pty.fork()
        if pid == 0:
            os.environ.update(headless_env(self.tmp))
            os.execv(SENTREL, [SENTREL] + args)
        shown = b""
        answered = False
        deadline = time.monotonic() + 60
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([fd], [], [], 1)
                if not ready:
                    continue
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    break
                if not data:
                    break
                shown += data
                if answer is not None and not answered and b"[y/N]" in shown:
                    if before_answer is not None:
                        before_answer()
                    os.write(fd, answer + line_end)
                    answered = True
        finally:
            os.close(fd)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), shown.decode(errors="replace")


class InformationAndUsage(CliTestCase):
    def test_help_and_version_need_no_device(self):
        rc, out, _ = self.run_sentrel("--help")
        self.assertEqual(rc, 0)
        for command in ("connect", "update FILE", "upload-user FILE", "upload-voice FILE",
                        "read-back user|base|wave FILE", "erase user|base|all", "info", "--verify",
                        "--trace", "--list-ports", "--json", "--quiet", "--dry-run", "--backup SAVED"):
            self.assertIn(command, out)
        rc, out, _ = self.run_sentrel("--version")
        self.assertEqual(rc, 0)
        self.assertRegex(out, r"^sentrel \d+\.\d+\.\d+\n$")

    def test_short_options(self):
        rc, out, err = self.run_sentrel("-V")
        self.assertEqual((rc, err), (0, ""))
        self.assertRegex(out, r"^sentrel \d+\.\d+\.\d+\n$")
        rc, out, _ = self.run_sentrel("-h")
        self.assertEqual(rc, 0)
        for option in ("-p, --port DEVICE", "-y, --yes", "-h, --help", "-V, --version"):
            self.assertIn(option, out)
        for args in (["-p", "ttyGPS7"], ["-pttyGPS7"], ["--port=ttyGPS7"]):
            with self.subTest(args=args):
                rc, out, _ = self.run_sentrel(*args, "--list-ports")
                self.assertEqual(rc, 0)
                self.assertTrue(out.startswith("/dev/ttyGPS7: not present\n"), out)

    def test_without_a_display_the_window_points_at_help(self):
        # The window's own toolkit options are taken, but the window cannot open.
        for args, env in (([], {}), (["-p", "/dev/ttyUSB0"], {}), (["-style", "fusion"], {}),
                          ([], {"QT_QPA_PLATFORM": "xcb"}), (["-platform", "xcb"], {})):
            with self.subTest(args=args, env=env):
                proc = subprocess.run([SENTREL] + args, stdin=self.stdio.empty, capture_output=True,
                                      text=True, env=dict(headless_env(self.tmp), **env), timeout=30)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stdout, "")
                self.assertIn("the window needs a display", proc.stderr)
                self.assertIn("sentrel --help", proc.stderr)

    def list_ports(self, *args):
        rc, out, err = self.run_sentrel("--list-ports", "--json", *args)
        self.assertEqual(rc, 0, err)
        return json.loads(out)["ports"]

    def test_list_ports_names_each_device_once_in_the_order_of_trial(self):
        ports = self.list_ports("--all")
        keys = ["device", "entries", "present", "description", "manufacturer", "vendor_id",
                "product_id", "serial_number", "answers"]
        self.assertTrue(all(list(p) == keys for p in ports), ports)
        entries = [e for p in ports for e in p["entries"]]
        self.assertEqual([e for e in entries if re.fullmatch(r"com\d+", e)],
                         ["com%d" % i for i in range(1, 17)])
        self.assertEqual(len(entries), len(set(entries)))
        # comN is /dev/ttyS(N-1): one device, listed where its first entry stands.
        devices = [p["device"] for p in ports]
        self.assertEqual(len(devices), len(set(devices)), devices)
        for p in ports:
            for e in p["entries"]:
                if re.fullmatch(r"com\d+", e):
                    self.assertEqual(p["device"], "/dev/ttyS%d" % (int(e[3:]) - 1))
        # Not probed: nobody was sent a handshake.
        self.assertTrue(all(p["answers"] is None for p in ports), ports)
        # The text names the same devices in the same order, one line each.
        rc, out, _ = self.run_sentrel("--list-ports", "--all")
        lines = out.splitlines()
        self.assertEqual([re.split(r"[ :]", l)[0] for l in lines], devices)
        self.assertIn("/dev/ttyS0 (com1)", [l.split(":")[0] for l in lines])
        # Without --all only the ports present are listed.
        rc, out, _ = self.run_sentrel("--list-ports")
        present = [p["device"] for p in ports if p["present"]]
        self.assertEqual([re.split(r"[ :]", l)[0] for l in out.splitlines()], present)
        self.assertNotIn("not present", out)

    def test_list_ports_with_a_named_port_lists_it_alone(self):
        dev = self.device()
        ports = self.list_ports("--port", dev.link)
        self.assertEqual([p["entries"] for p in ports], [[dev.link]])
        self.assertTrue(ports[0]["present"])
        rc, out, _ = self.run_sentrel("--port", "/dev/ttyGPS7", "--list-ports")
        self.assertEqual((rc, out), (0, "/dev/ttyGPS7: not present\n"))
        # A bare name is one under /dev; a relative path is completed.
        self.assertEqual(self.list_ports("--port", "ttyUSB3")[0]["entries"], ["/dev/ttyUSB3"])
        proc = subprocess.run([SENTREL, "--list-ports", "--port", "./gpslink"], cwd=self.folder,
                              capture_output=True, text=True, env=headless_env(self.tmp), timeout=30)
        self.assertEqual(proc.stdout.splitlines()[0],
                         os.path.join(os.path.realpath(self.folder), "gpslink") + ": not present")

    def test_usage_errors_exit_2_with_the_usage_line(self):
        cases = [
            (["bogus"], "unknown command 'bogus'"),
            # Without a display, a lone word that names no regular file is no command (with
            # one, the window opens and says why the file cannot be used).
            (["missing.mdb"], "unknown command 'missing.mdb'"),
            (["/"], "unknown command '/'"),
            (["update"], "update: missing FILE"),
            (["upload-user"], "upload-user: missing FILE"),
            (["upload-voice"], "upload-voice: missing FILE"),
            (["read-back"], "read-back: missing area"),
            (["read-back", "disk", "x.txt"], "read-back: unknown area 'disk'"),
            (["read-back", "all", "x.txt"], "read-back: unknown area 'all'"),
            (["read-back", "user"], "read-back: missing FILE"),
            (["erase"], "erase: missing area"),
            (["erase", "wave"], "erase: unknown area 'wave'"),
            (["connect", "now"], "connect: unexpected argument 'now'"),
            (["update", "a.mdb", "b.mdb"], "update: unexpected argument 'b.mdb'"),
            (["--frobnicate", "connect"], "unknown option --frobnicate"),
            (["--port"], "--port needs a DEVICE"),
            (["--trace"], "--trace needs a command"),
            (["--yes"], "--yes needs a command"),
            (["--list-ports", "connect"], "--list-ports takes no command"),
            (["-v"], "unknown option -v"),
            (["--dry-run", "erase", "user"], "--dry-run goes with update, upload-user and upload-voice"),
            (["-x", "connect"], "unknown option -x"),
            (["-p"], "-p needs a DEVICE"),
            (["--json"], "--json goes with --list-ports or info"),
            (["--json", "connect"], "--json goes with --list-ports or info"),
            (["info", "now"], "info: unexpected argument 'now'"),
            (["--dry-run", "info"], "--dry-run goes with update, upload-user and upload-voice"),
            (["--backup", "b.txt", "erase", "user"], "--backup goes with update"),
            (["--backup"], "--backup needs a FILE"),
            (["--dry-run", "--backup", "b.txt", "update", "a.mdb"], "--backup needs the device"),
            (["-style"], "-style needs a value"),
            (["-style", "fusion", "connect"], "-style is an option of the window, not of a command"),
            (["-reverse", "--list-ports"], "-reverse is an option of the window, not of a command"),
            # Options that do not apply to the command.
            (["--verify", "info"], "--verify goes with update, upload-user and upload-voice"),
            (["--verify", "erase", "user"], "--verify goes with update, upload-user and upload-voice"),
            (["--verify", "read-back", "base", "b.txt"], "--verify goes with update, upload-user and upload-voice"),
            (["--verify", "connect"], "--verify goes with update, upload-user and upload-voice"),
            (["--verify", "--dry-run", "update", "a.mdb"], "--verify needs the device"),
            (["--trace", "--dry-run", "update", "a.mdb"], "--trace needs the device"),
            (["--yes", "info"], "--yes goes with erase"),
            (["-y", "update", "a.mdb"], "--yes goes with erase"),
            (["--verify", "--list-ports"], "--verify goes with a command, not with --list-ports"),
            (["--all", "connect"], "--all goes with --list-ports"),
            (["--probe"], "--probe goes with --list-ports"),
            (["help", "bogus"], "help: unknown command 'bogus'"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_sentrel(*args)
                self.assertEqual(rc, 2, err)
                self.assertEqual(out, "")
                self.assertIn("sentrel: " + error, err)
                self.assertTrue(err.splitlines()[-1].startswith("usage: sentrel "), err)


class Connect(CliTestCase):
    def test_connect_writes_a_sanitised_page_0(self):
        dev = self.device()
        self.assert_run(0, self.run_on(dev, "connect"), "Device is linked on " + dev.link,
                        "Connection OK")
        page0 = dev.pages()[0]
        self.assertEqual(page0[0:16], "4441544142415345")  # "DATABASE"
        self.assertEqual(base_count(page0), number_field(0))
        self.assert_no_leftovers()

    def test_trace_shows_every_frame_with_page_data_shortened(self):
        dev = self.device()
        rc, _, err = self.run_on(dev, "--trace", "connect")
        self.assertEqual(rc, 0, err)
        traced = [l for l in err.splitlines() if re.match(r"^\[\s*\d+\.\d{3}\] [<>!] ", l)]
        sent = [l.split("] > ", 1)[1] for l in traced if "] > " in l]
        received = [l.split("] < ", 1)[1] for l in traced if "] < " in l]
        self.assertTrue(sent[0].startswith("$GPRMCSET* on " + dev.link), sent)
        self.assertEqual(sent[1:3], ["$GPRMCREAD,0000*", "$GPRMCWRITE,0000*"])
        self.assertRegex(sent[3], r"^\$444154414241534\.\.\..*\[1026 characters\]$")
        self.assertEqual(received[0], "$OK*")
        self.assertRegex(received[1], r"^\$OK\*,F+\.\.\..*\[1030 characters\]$")
        self.assertEqual(received[2:4], ["$OK*", "$OK*"])
        # Page 0 read back: the proof that the device holds what was written.
        self.assertEqual(sent[4], "$GPRMCREAD,0000*")
        self.assertRegex(received[4], r"^\$OK\*,44415441424\.\.\..*\[1030 characters\]$")
        self.assertTrue(all(len(l) < 120 for l in traced), traced)

    def test_a_named_port_that_cannot_be_used_is_the_only_one_tried(self):
        # No other port is searched (no handshake goes out anywhere): the run ends at once
        # with the port's name and the reason.
        missing = os.path.join(self.folder, "no-such-port")
        plain = self.path("plain.txt", b"$OK*")
        cases = [
            (missing, "it does not exist"),
            ("ttyNOPE", "it does not exist"),
            (plain, "it is not a serial port"),
            (self.folder, "it is not a serial port"),
        ]
        # A character device that is no terminal: a node of the test's own (only root can
        # make one), never a system file.
        if os.geteuid() == 0:
            node = os.path.join(self.folder, "null")
            os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            cases.append((node, "it is not a serial port"))
        for port, reason in cases:
            with self.subTest(port=port):
                rc, _, err = self.run_sentrel("--port", port, "--trace", "connect")
                self.assertEqual(rc, 1, err)
                named = port if port.startswith("/") else "/dev/" + port
                self.assertIn("Cannot open the port %s: %s." % (named, reason), err.splitlines())
                self.assertIn("Device is unlinked", err.splitlines())
                self.assertNotIn("$GPRMCSET", err)
                self.assertNotIn("Connection OK", err)
        with open(plain, "rb") as f:
            self.assertEqual(f.read(), b"$OK*")

    def test_the_permission_hint_keeps_its_lines(self):
        port = os.path.join(self.folder, "port")
        if os.geteuid() == 0:
            # A serial port's kind of file (a character device) that nobody may open.
            os.mknod(port, stat.S_IFCHR | 0o600, os.makedev(1, 3))
        else:
            self.path("port", b"")
        os.chmod(port, 0)
        command = [SENTREL, "-p", port, "connect"]
        if os.geteuid() == 0:
            # root may open anything: the run drops to nobody, with folders it may use.
            os.chmod(self.folder, 0o755)
            os.chmod(self.tmp, 0o1777)
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        env = dict(headless_env(self.tmp), HOME=self.tmp)
        proc = subprocess.run(command, stdin=self.stdio.empty, capture_output=True, text=True,
                              env=env, timeout=60)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        lines = proc.stderr.splitlines()
        start = next(i for i, l in enumerate(lines) if l.startswith("Could not open " + port))
        self.assertTrue(lines[start].endswith(": permission denied."), lines)
        # The command to type stands on a line of its own.
        self.assertIn("sudo usermod -aG dialout $USER", [l.strip() for l in lines[start + 1:]])

    def test_silent_device_is_no_device(self):
        dev = self.device("--silent")
        rc, _, err = self.run_on(dev, "connect")
        self.assertEqual(rc, 1, err)
        self.assertIn(NOT_CONNECTED, err.splitlines())


class Update(CliTestCase):
    def test_update_progress_ends_at_100_percent(self):
        dev = self.device()
        for pages in (2, 5, 10):
            with self.subTest(pages=pages):
                db = self.path("points.mdb", record_file(records(64 * pages)))
                rc, _, err = self.run_on(dev, "update", db)
                self.assertEqual(rc, 0, err)
                # Progress on a pipe: whole tens of percent, rising, ending at 100 %.
                progress = [l for l in err.splitlines() if re.match(r"^\s*\d+% ", l)]
                percents = [int(l.split("%")[0]) for l in progress]
                self.assertTrue(all(p % 10 == 0 for p in percents), progress)
                self.assertEqual(percents, sorted(percents), progress)
                self.assertEqual(progress[-1], "100% Writing data...")

    def test_update_of_65_records(self):
        dev = self.device()
        recs = records(65)
        db = self.path("points.mdb", record_file(recs))
        rc, _, err = self.run_on(dev, "update", db)
        self.assertEqual(rc, 0, err)
        lines = err.splitlines()
        # The run ends with what it did: 2 pages of 512 bytes of flash, and how fast.
        self.assertEqual(lines[-2], "Download finished")
        self.assertRegex(lines[-1], r"^wrote 2 pages \(1\.0 kB\) in \d+\.\d+ s, \d+(\.\d)? kB/s$")
        pages = dev.pages()
        expected = pages_of(recs)
        self.assertEqual(len(expected), 2)
        self.assertEqual(pages[2001:2003], expected)
        self.assertEqual(pages[2003], "F" * PAGE)
        self.assertEqual(base_count(pages[0]), number_field(65))
        self.assert_no_leftovers()

    def test_update_of_a_binary_file_goes_through_hexlay(self):
        dev = self.device()
        data = b"0123456789ABCDEF\r\n" + bytes(range(256)) * 3
        db = self.path("points.BIN", data)
        self.assert_run(0, self.run_on(dev, "update", db), "Download finished")
        text = data.hex().upper()
        expected = (text + "F" * (-len(text) % PAGE))
        pages = dev.pages()
        self.assertEqual("".join(pages[2001:2001 + len(expected) // PAGE]), expected)
        self.assertEqual(pages[2001 + len(expected) // PAGE], "F" * PAGE)

    def test_verify_reads_the_pages_back(self):
        dev = self.device()
        db = self.path("points.mdb", record_file(records(300)))
        rc, _, err = self.run_on(dev, "--verify", "update", db)
        self.assertEqual(rc, 0, err)
        # The write is announced as finished once the read has found it right.
        lines = err.splitlines()
        self.assertEqual(lines[-3:-1], ["Download finished", "verify data ok!"])
        # The verify reads page 0 as well as the 5 pages written.
        self.assertRegex(lines[-1], r"^wrote 5 pages, read 6 pages \(5\.6 kB\) in ")
        self.assertEqual(base_count(dev.pages()[0]), number_field(300))

    def test_verify_reads_page_0_too(self):
        log = self.path("frames.log")
        dev = self.device("--log", log)
        db = self.path("points.mdb", record_file(records(70)))
        self.assert_run(0, self.run_on(dev, "--verify", "update", db), "verify data ok!")
        with open(log) as f:
            received = [line.split(" ", 2)[2].rstrip("\n") for line in f if line.split(" ", 2)[1] == "<"]
        # The write reads page 0 back as its own proof; the verify reads the pages, page 0 to
        # show that the read stayed in step, and page 0 to compare it.
        self.assertEqual(received[-5:], ["$GPRMCREAD,0000*", "$GPRMCREAD,2001*", "$GPRMCREAD,2002*",
                                         "$GPRMCREAD,0000*", "$GPRMCREAD,0000*"])

    def test_success_rests_on_page_0_read_back(self):
        """A device that acknowledges page 0 and keeps the old one (or something else) is
        found out by the read of page 0 that ends every write of it."""
        old = records(130)
        for options, holds in ((["--ignore-write", "0"], "counts 130 base records, 0 user records and 0 voices"),
                               (["--corrupt-page", "0"], "does not describe the areas")):
            with self.subTest(options=options):
                flash = self.path("old-%s.flash" % options[0][2:])
                first = self.device(flash=flash, name="first-" + options[0][2:])
                self.assert_run(0, self.run_on(first, "update", self.path("old.mdb", record_file(old))))
                first.stop()
                self.devices.remove(first)
                dev = self.device(*options, flash=flash, name="second-" + options[0][2:])
                # The connection's write-back of the same page 0 stands; the update's does not.
                rc, _, err = self.run_on(dev, "update", self.path("new.mdb", record_file(records(70, start=500))))
                lines = err.splitlines()
                self.assertEqual(rc, 1, err)
                if options[0] == "--ignore-write":
                    self.assertIn(PARTIAL_DATABASE, lines)
                else:  # the connection's own write-back is found changed: no update starts
                    self.assertNotIn(PARTIAL_DATABASE, lines)
                    self.assertEqual(dev.pages()[2001:2004], pages_of(old))
                self.assertIn("device error:page 0 read back is not the page 0 written; the device's page 0 " + holds,
                              lines)
                self.assertNotIn("Download finished", lines)
                self.assert_no_leftovers()

    def test_a_read_reply_that_is_not_hexadecimal_is_never_saved(self):
        """A reply of the right length with a NUL inside: the read-back and the backup save
        nothing, and the update behind the backup sends nothing."""
        dev = self.device()
        old = records(130)
        self.assert_run(0, self.run_on(dev, "update", self.path("old.mdb", record_file(old))))
        dev.stop()
        self.devices.remove(dev)
        # Reads: 1 page 0, 2 its read-back, 3 page 2001, 4 page 2002.
        dev = self.device("--bad-read", "4", flash=dev.flash_path, name="nul")
        saved = self.path("saved.txt")
        rc, _, err = self.run_on(dev, "read-back", "base", saved)
        self.assertEqual(rc, 1, err)
        self.assertIn("read data error,not $OK!", err.splitlines())
        self.assertIn("page 2002: character 51 of the page is byte 0x00, not an uppercase hexadecimal digit",
                      err.splitlines())
        self.assertFalse(os.path.exists(saved))
        dev.stop()
        self.devices.remove(dev)
        dev = self.device("--bad-read", "4", flash=dev.flash_path, name="nul-backup")
        rc, _, err = self.run_on(dev, "update", "--backup", saved, self.path("new.mdb", record_file(records(3))))
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines()[-1], "sentrel: no backup was saved, so nothing was written")
        self.assertFalse(os.path.exists(saved))
        self.assertEqual(dev.pages()[2001:2004], pages_of(old))
        self.assertEqual(base_count(dev.pages()[0]), number_field(130))

    def test_verify_finds_a_page_the_device_stored_wrong(self):
        dev = self.device("--corrupt-page", "2002")
        db = self.path("points.mdb", record_file(records(130)))
        rc, _, err = self.run_on(dev, "--verify", "update", db)
        self.assertEqual(rc, 1, err)
        lines = err.splitlines()
        self.assertIn("verify error: device page 2002 differs from what was written!", lines)
        self.assertNotIn("Download finished", lines)
        self.assertNotIn("verify data ok!", lines)
        self.assert_no_leftovers()

    def test_a_rejected_file_sends_nothing(self):
        dev = self.device()
        bad = self.path("points.mdb", b"this is no record\r\n" + record_file(records(3)))
        rc, _, err = self.run_on(dev, "update", bad)
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines()[-2:], [
            "file format error!",
            "'%s': line 1: character 1 is 't', not an uppercase hexadecimal digit (0-9, A-F)" % bad])
        # Refused before the search: the device was never written (its flash file not even made).
        if os.path.exists(dev.flash_path):
            self.assertEqual(dev.pages()[2001], "F" * PAGE)
        self.assertNotIn("Device is linked", err)
        self.assert_no_leftovers()

    def test_a_missing_file_fails_before_the_search(self):
        for chosen, says in ((os.path.join(self.folder, "missing.mdb"), "no such file"),
                             (self.folder, "it is a folder")):
            with self.subTest(chosen=chosen):
                rc, _, err = self.run_sentrel("--port", "/nonexistent/port", "update", chosen)
                self.assertEqual(rc, 1, err)
                self.assertIn(says, err)
                self.assertNotIn(NOT_CONNECTED, err)

    def test_backup_is_saved_before_anything_is_written(self):
        dev = self.device()
        new = self.path("new.mdb", record_file(records(70, start=9000)))
        saved = self.path("saved.txt")
        # (An empty base area: first_use_test.py.)
        old = records(130)
        self.assert_run(0, self.run_on(dev, "update", self.path("old.mdb", record_file(old))))
        rc, _, err = self.run_on(dev, "update", "--backup=" + saved, new)
        self.assertEqual(rc, 0, err)
        lines = err.splitlines()
        self.assertLess(lines.index("file save to '%s'!" % saved), lines.index("Download finished"))
        self.assertRegex(lines[-1], r"^wrote 2 pages, read 3 pages \(2\.6 kB\) in ")
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), record_file(old))
        self.assertEqual(base_count(dev.pages()[0]), number_field(70))

    def test_backup_that_cannot_be_saved_fails_before_the_search(self):
        content = record_file(records(3))
        new = self.path("new.mdb", content)
        # The database under names that are not UTF-8, and reached by links of every kind.
        odd = os.path.join(os.fsencode(self.folder), b"db\xff.mdb")
        with open(odd, "wb") as f:
            f.write(content)
        odd_link = os.path.join(os.fsencode(self.folder), b"link\xfe.txt")
        os.symlink(odd, odd_link)
        os.symlink("new.mdb", self.path("link.txt"))
        os.link(new, self.path("hard.txt"))
        os.mkdir(self.path("sub"))
        cases = [(os.path.join(self.folder, "no", "saved.txt"), new, "no such folder"),
                 (os.path.join(os.fsencode(self.folder), b"no\xff", b"saved.txt"), new, "no such folder"),
                 (self.folder, new, "it is a folder"),
                 (new, new, "is the database FILE"),
                 (self.path("link.txt"), new, "is the database FILE"),
                 (self.path("hard.txt"), new, "is the database FILE"),
                 (os.path.join(self.folder, "sub", "..", "new.mdb"), new, "is the database FILE"),
                 (odd, odd, "is the database FILE"),
                 (odd_link, odd, "is the database FILE")]
        for backup, database, says in cases:
            with self.subTest(backup=backup):
                rc, _, err = self.run_sentrel("-p", "/nonexistent/port", "update", "--backup", backup,
                                              database)
                self.assertEqual(rc, 1, err)
                self.assertIn(says, err)
                self.assertNotIn(NOT_CONNECTED, err)
                with open(database, "rb") as f:
                    self.assertEqual(f.read(), content)

    def test_terminal_bar_counts_pages_and_time_left(self):
        # Paced at a tenth of the line's rate, 12 pages take about two seconds.
        dev = self.device("--pace", "61440")
        db = self.path("points.mdb", record_file(records(64 * 12)))
        rc, shown = self.on_terminal(["-p", dev.link, "update", db], None)
        self.assertEqual(rc, 0, shown)
        self.assertRegex(shown, r"\r\[[#.]+\] +\d+% Writing data\.\.\., \d+/12 pages")
        self.assertRegex(shown, r"/12 pages, \d+:\d\d left")
        self.assertRegex(shown, r"wrote 12 pages \(6\.1 kB\) in ")

    def test_quiet_prints_errors_only(self):
        # Headers 1 to 3 are the first run's (page 0, page 2001, page 0); 5 is page 2001 again.
        dev = self.device("--refuse-header", "5")
        db = self.path("points.mdb", record_file(records(64)))
        self.assertEqual(self.run_on(dev, "-q", "--verify", "update", db), (0, "", ""))
        rc, out, err = self.run_on(dev, "--quiet", "update", db)
        self.assertEqual((rc, out), (1, ""), err)
        self.assertEqual(err.splitlines(), ["the device refused page 2001", NOT_CONNECTED])

    def test_refused_page_is_named(self):
        # Header and data frame 1 are page 0's write-back of the connection; 2 and 3 the
        # first and second base page.
        db = self.path("points.mdb", record_file(records(130)))
        for fault, page in ((("--refuse-header", "2"), 2001), (("--refuse-data", "3"), 2002),
                            (("--refuse-header", "1"), 0)):
            with self.subTest(fault=fault):
                dev = self.device(*fault, name="gps-%s-%s" % fault)
                rc, _, err = self.run_on(dev, "update", db)
                self.assertEqual(rc, 1, err)
                lines = err.splitlines()
                # The refused page is said first, then "not connected".
                at = lines.index(NOT_CONNECTED)
                self.assertEqual(lines[at - 1], "the device refused page %d" % page)
                # Page 2001 was written before 2002 was refused: the device holds part of it.
                partial = "the device now holds a partial database: run the update again"
                self.assertEqual(lines[at + 1:], [partial] if page == 2002 else [])
                if page:  # the flash file exists once page 0 has been written
                    self.assertEqual(base_count(dev.pages()[0]), number_field(0))

    def test_dropped_reply(self):
        # Frames: handshake, read 0, header 0, page 0, read 0, header 2001, data 2001 (no reply).
        dev = self.device("--drop-reply", "7")
        db = self.path("points.mdb", record_file(records(65)))
        rc, _, err = self.run_on(dev, "update", db)
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines()[-2:], ["device not responding!", PARTIAL_DATABASE])
        self.assertEqual(base_count(dev.pages()[0]), number_field(0))

    def test_device_hangs_up_mid_write(self):
        dev = self.device("--hangup-after", "7")
        db = self.path("points.mdb", record_file(records(200)))
        rc, _, err = self.run_on(dev, "update", db)
        self.assertEqual(rc, 1, err)
        lines = err.splitlines()
        self.assertIn("Device is unlinked", lines)
        self.assertIn("lost", lines[-2])
        self.assertEqual(lines[-1], PARTIAL_DATABASE)
        self.assertNotIn("Download finished", lines)
        self.assert_no_leftovers()

    def test_two_updates_side_by_side(self):
        devices = [self.device("--pace", "614400", name="gps%d" % i) for i in (1, 2)]
        files = [self.path("points%d.mdb" % i, record_file(records(64 * 12 + i, start=1000 * i)))
                 for i in (1, 2)]
        procs = [self.start("--port", d.link, "update", f) for d, f in zip(devices, files)]
        for proc in procs:
            _, err = proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 0, err)
            self.assertIn("Download finished", err.splitlines())
        for i, dev in zip((1, 2), devices):
            recs = records(64 * 12 + i, start=1000 * i)
            expected = pages_of(recs)
            pages = dev.pages()
            self.assertEqual(pages[2001:2001 + len(expected)], expected)
            self.assertEqual(base_count(pages[0]), number_field(len(recs)))
        self.assert_no_leftovers()


class Info(CliTestCase):
    def test_info_reports_page_0_and_writes_nothing(self):
        dev = self.device()
        self.assert_run(0, self.run_on(dev, "upload-user", self.path("u.txt", record_file(records(65)))))
        self.assert_run(0, self.run_on(dev, "update", self.path("b.mdb", record_file(records(130)))))
        body = b"1" * 2048 + b"2" * 1024
        index = (1).to_bytes(2, "little") + (2048).to_bytes(4, "little") + \
            (3).to_bytes(2, "little") + (1024).to_bytes(4, "little")
        wbn = self.path("voice.WBN", b"WAVEDATA" + (2).to_bytes(2, "little") + index + body)
        self.assert_run(0, self.run_on(dev, "upload-voice", wbn))
        before = dev.pages()

        rc, out, err = self.run_on(dev, "--json", "--trace", "info")
        self.assertEqual(rc, 0, err)
        self.assertNotIn("> $GPRMCWRITE", err)  # page 0 is read, never written back
        info = json.loads(out)
        self.assertEqual(list(info), ["port", "base", "user", "voice_count", "voices", "settings",
                                      "setting_block"])
        self.assertEqual(info["port"], dev.link)
        self.assertEqual(info["base"], {"records": 130, "pages": 3, "first_page": 2001})
        self.assertEqual(info["user"], {"records": 65, "pages": 2, "first_page": 1})
        self.assertEqual(info["voice_count"], 2)
        self.assertEqual(info["voices"], [{"voice": 1, "first_page": 16}, {"voice": 3, "first_page": 18}])
        self.assertEqual(len(info["settings"]), 7)
        self.assertRegex(info["setting_block"], r"^[0-9A-F]{64}$")

        rc, out, err = self.run_on(dev, "info")
        self.assertEqual(rc, 0, err)
        for line in ("base records: 130 (3 pages from page 2001)",
                     "user records: 65 (2 pages from page 1)", "voices: 2", "  voice 3 from page 18"):
            self.assertIn(line, out.splitlines())
        dev.stop()
        self.assertEqual(dev.pages(), before)

    def test_info_without_a_device(self):
        port = os.path.join(self.folder, "no-port")
        rc, out, err = self.run_sentrel("-p", port, "info")
        self.assertEqual((rc, out), (1, ""), err)
        self.assertIn("Cannot open the port %s: it does not exist." % port, err.splitlines())


class DryRun(CliTestCase):
    def test_dry_run_checks_and_converts_without_a_device(self):
        voice = b"WAVEDATA" + (2).to_bytes(2, "little") + (1).to_bytes(2, "little") + \
            (2048).to_bytes(4, "little") + (3).to_bytes(2, "little") + (1024).to_bytes(4, "little") + \
            b"A" * 3072
        cases = [
            ("update", "points.mdb", record_file(records(65)), 0,
             "would write 2 pages (pages 2001 to 2002), 65 records; nothing was sent"),
            ("update", "points.BIN", b"0123456789ABCDEF\r\n" + b"\x11" * 1006, 0,
             "would write 2 pages (pages 2001 to 2002), 128 records; nothing was sent"),
            ("update", "bad.mdb", b"no records here\r\n", 1,
             "'%s': line 1: character 1 is 'n', not an uppercase hexadecimal digit (0-9, A-F)"),
            ("upload-user", "user.txt", record_file(records(65)), 0,
             "would write 2 pages (pages 1 to 2), 65 records; nothing was sent"),
            ("upload-voice", "voice.WBN", voice, 0,
             "would write 3 pages (pages 16 to 18), 2 voice clips; nothing was sent"),
            ("upload-voice", "bad.WBN", b"WAVEDATx\1\0", 1,
             "'%s': the file starts with 'WAVEDATx', not 'WAVEDATA': it is no voice file"),
            # Beyond the area: refused whole, as the real run refuses it.
            ("upload-user", "big.txt", record_file(records(1000)), 1,
             "the file holds 1000 records, the user area holds at most 960"),
            ("upload-voice", "big.WBN", b"WAVEDATA" + (1).to_bytes(2, "little") + (1).to_bytes(2, "little") +
             (1986 * 1024).to_bytes(4, "little") + b"A" * (1986 * 1024), 1,
             "'%s': the clips fill 1986 pages; the wave area holds 1985"),
        ]
        for command, name, content, status, last in cases:
            with self.subTest(command=command, name=name):
                # A port that cannot be opened: a search would end in "not connected".
                path = self.path(name, content)
                rc, out, err = self.run_sentrel("-p", "/nonexistent/port", "--dry-run", command, path)
                self.assertEqual((rc, out), (status, ""), err)
                self.assertEqual(err.splitlines()[-1], last.replace("%s", path))
                self.assertNotIn("Device is", err)
                self.assert_no_leftovers()


class Interrupted(CliTestCase):
    def test_a_signal_ends_the_run_with_128_plus_its_number(self):
        """Every signal that would end the program mid-write gives the notice of Ctrl+C: exit
        128 + the signal, what the device holds, no private folder and no lock file left."""
        recs = records(64 * 100)
        db = self.path("points.mdb", record_file(recs))
        writing = (["--pace", "614400"], ["update", db], "$GPRMCWRITE,2003*", True)
        cases = [
            # (signal, devsim options, args, the frame received before the signal, partial)
            (signal.SIGINT,) + writing,
            (signal.SIGTERM, ["--silent"], ["connect"], "$GPRMCSET*", False),
            (signal.SIGHUP,) + writing,
            (signal.SIGQUIT,) + writing,
            (signal.SIGUSR1,) + writing,
            (signal.SIGUSR2,) + writing,
            (signal.SIGALRM,) + writing,
        ]
        for number, options, args, frame, partial in cases:
            with self.subTest(signal=number.name):
                log = self.path("frames-%s.log" % number.name)
                dev = self.device("--log", log, *options, name="gps-" + number.name)
                proc = self.start("--port", dev.link, *args)
                deadline = time.monotonic() + 60
                while frame not in frames_received(log):
                    self.assertIsNone(proc.poll(), "the run ended before the signal")
                    self.assertLess(time.monotonic(), deadline, "the device never got " + frame)
                    time.sleep(0.01)
                proc.send_signal(number)
                _, err = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 128 + number, err)
                lines = err.splitlines()
                self.assertIn("sentrel: interrupted", lines)
                self.assertEqual(PARTIAL_DATABASE in lines, partial, err)
                self.assertNotIn("Download finished", lines)
                if partial:
                    self.assertEqual(base_count(dev.pages()[0]), number_field(0))
                self.assert_no_leftovers()
                # The conventional lock file, named after the path, is gone too.
                lock_name = "LCK.." + dev.link.replace("/", "_")
                for folder in ("/run/lock", "/var/lock"):
                    self.assertFalse(os.path.exists(os.path.join(folder, lock_name)), folder)


class Output(CliTestCase):
    """Output that cannot be written: a reader that went away never stops a write midway;
    any other output that is lost makes the run a failure."""

    def closed_pipe(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        return write_end

    def sink(self, name):
        """A file of the test's own that output can go to (a descriptor, closed by run_to)."""
        return os.open(self.path(name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)

    def run_to(self, args, stdout, stderr, preexec_fn=None):
        try:
            proc = subprocess.run([SENTREL] + args, stdin=self.stdio.empty, stdout=stdout,
                                  stderr=stderr, env=headless_env(self.tmp), timeout=120,
                                  preexec_fn=preexec_fn)
        finally:
            for stream in (stdout, stderr):
                if isinstance(stream, int) and stream > 2:
                    os.close(stream)
        return proc.returncode

    def test_a_closed_output_never_stops_a_write(self):
        recs = records(64 * 30)
        db = self.path("points.mdb", record_file(recs))
        # Nobody reads from the start, and a reader that leaves after three lines.
        for row in ("closed", "head -3"):
            with self.subTest(row=row):
                dev = self.device(name="gps-" + row.replace(" ", ""))
                if row == "closed":
                    rc = self.run_to(["--port", dev.link, "update", db], self.closed_pipe(), self.closed_pipe())
                else:
                    proc = subprocess.run(["bash", "-c", '"$0" --port "$1" update "$2" 2>&1 | head -3; '
                                           'exit "${PIPESTATUS[0]}"', SENTREL, dev.link, db],
                                          stdin=self.stdio.empty, capture_output=True, text=True,
                                          env=headless_env(self.tmp), timeout=120)
                    self.assertEqual(len(proc.stdout.splitlines()), 3, proc.stdout)
                    rc = proc.returncode
                self.assertEqual(rc, 0)
                pages = dev.pages()
                self.assertEqual(pages[2001:2031], pages_of(recs))
                self.assertEqual(base_count(pages[0]), number_field(len(recs)))
                self.assert_no_leftovers()

    def test_the_exit_status_is_the_writes_own(self):
        dev = self.device()
        db = self.path("points.mdb", record_file(records(70)))
        rc = self.run_to(["--port", dev.link, "update", db], self.closed_pipe(), self.closed_pipe())
        self.assertEqual(rc, 0)
        refused = self.device("--refuse-data", "2", name="gps-refusing")
        rc = self.run_to(["--port", refused.link, "update", db], self.closed_pipe(), self.closed_pipe())
        self.assertEqual(rc, 1)

    def test_output_that_cannot_be_written_is_a_failure(self):
        dev = self.device()
        answers = [["--help"], ["--version"], ["--list-ports"], ["--list-ports", "--json"],
                   ["--port", dev.link, "info"], ["--port", dev.link, "info", "--json"]]
        for args in answers:
            with self.subTest(args=args, stdout="a reader that went away"):
                self.assertEqual(self.run_to(args, self.closed_pipe(), self.sink("err.txt")), 1)
            with self.subTest(args=args, stdout="a file that cannot grow"):
                # Messages go to a pipe, which no size limit stops: only the answer fails.
                with open(self.path("out.txt"), "wb") as out:
                    self.assertEqual(self.run_to(args, out, subprocess.PIPE, limit_file_size(8)), 1)
        # Messages on standard error that cannot be written: the run fails, once it has ended.
        for args in (["--port", dev.link, "connect"], ["--bogus-option"]):
            with self.subTest(args=args, stderr="a file that cannot grow"):
                with open(self.path("err.txt"), "wb") as err:
                    rc = self.run_to(args, subprocess.PIPE, err, limit_file_size(8))
                self.assertEqual(rc, 2 if args == ["--bogus-option"] else 1)
        # The same runs succeed when their output can be written.
        for args in answers + [["--port", dev.link, "connect"]]:
            with self.subTest(args=args, output="writable"):
                self.assertEqual(self.run_to(args, self.sink("out.txt"), self.sink("err.txt")), 0)


class PrivateFolder(CliTestCase):
    def dead_pid(self):
        proc = subprocess.Popen(["true"])
        proc.wait()
        return proc.pid

    MARKER = (".sentrel-private", b"made by sentrel for its temporary files\n")

    def test_left_folders_of_killed_runs_are_removed(self):
        dead = self.dead_pid()
        victim = self.path("victim")
        os.mkdir(victim)
        self.path("victim/keep.txt", b"keep")

        def folder(name, marker=True):
            path = os.path.join(self.tmp, name)
            os.mkdir(path, 0o700)
            with open(os.path.join(path, "BIN_TMP"), "wb") as f:
                f.write(b"F" * PAGE)
            if marker:
                with open(os.path.join(path, self.MARKER[0]), "wb") as f:
                    f.write(self.MARKER[1])
            return path

        left = folder("sentrel-%d-aB3dE9" % dead)
        live = folder("sentrel-%d-aB3dE9" % os.getpid())  # this test's own process runs
        locked = folder("sentrel-%d-lOcKed" % dead)  # a live run in another pid namespace
        other = folder("other-%d-aB3dE9" % dead)
        # A user's own folder whose name happens to match: no marker, no proof.
        users = folder("sentrel-%d-backup" % dead, marker=False)
        # A marker that is a link to a file elsewhere proves nothing either.
        linked_marker = folder("sentrel-%d-lnkMrk" % dead, marker=False)
        marker_elsewhere = self.path("marker", self.MARKER[1])
        os.symlink(marker_elsewhere, os.path.join(linked_marker, self.MARKER[0]))
        link = os.path.join(self.tmp, "sentrel-%d-sYmLnk" % dead)
        os.symlink(victim, link)
        lock = os.open(locked, os.O_RDONLY)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            dev = self.device()
            self.assert_run(0, self.run_on(dev, "connect"), "Connection OK")
        finally:
            os.close(lock)
        self.assertFalse(os.path.lexists(left))
        for kept in (live, locked, other, users, linked_marker, link):
            self.assertTrue(os.path.lexists(kept), kept)
        self.assertEqual(sorted(os.listdir(users)), ["BIN_TMP"])
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.listdir(victim), ["keep.txt"])

    def test_a_tmpdir_that_cannot_be_used_is_passed_over(self):
        """TMPDIR missing, relative or not a folder: the private folder goes under /tmp, never
        into the current folder, and the sweep never looks at the current folder."""
        work = self.path("work")
        os.mkdir(work)
        dead = self.dead_pid()
        users = os.path.join(work, "sentrel-%d-backup" % dead)
        os.mkdir(users)
        with open(os.path.join(users, "photos.txt"), "wb") as f:
            f.write(b"mine")
        not_a_folder = self.path("plain-file", b"x")
        for tmpdir in (os.path.join(self.folder, "missing"), "work", ".", not_a_folder):
            with self.subTest(TMPDIR=tmpdir):
                log = self.path("frames.log")
                dev = self.device("--log", log, "--silent", name="gps-%d" % len(self.devices))
                env = dict(headless_env(self.tmp), TMPDIR=tmpdir)
                proc = subprocess.Popen([SENTREL, "--port", dev.link, "connect"], cwd=self.folder,
                                        stdin=self.stdio.empty, stdout=self.stdio.discard,
                                        stderr=subprocess.PIPE, env=env, text=True)
                # The folder is made before the search; look for it once the handshake is out.
                deadline = time.monotonic() + 60
                while "$GPRMCSET*" not in frames_received(log):
                    self.assertIsNone(proc.poll(), "the run ended before the handshake")
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.01)
                made = [n for n in os.listdir("/tmp") if n.startswith("sentrel-%d-" % proc.pid)]
                proc.send_signal(signal.SIGTERM)
                _, err = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 128 + signal.SIGTERM, err)
                self.assertEqual(len(made), 1, made)
                self.assertFalse(os.path.exists(os.path.join("/tmp", made[0])))
                self.assertEqual(sorted(os.listdir(work)), [os.path.basename(users)])
                self.assertEqual(os.listdir(users), ["photos.txt"])
                self.assertEqual(sorted(os.listdir(self.tmp)), [])
                os.remove(log)

    def test_the_converter_ends_with_a_killed_run(self):
        # The program beside a converter that never ends on its own.
        started = self.path("converter.pid")
        program = self.program_with_reclay(
            "#!/bin/sh\necho $$ > '%s.tmp'\nmv '%s.tmp' '%s'\nexec sleep 120\n"
            % (started, started, started))
        dev = self.device()
        db = self.path("points.mdb", record_file(records(65)))
        proc = subprocess.Popen([program, "--port", dev.link, "update", db],
                                stdin=self.stdio.empty, stdout=self.stdio.discard,
                                stderr=self.stdio.discard, env=headless_env(self.tmp))
        deadline = time.monotonic() + 60
        while not os.path.exists(started):
            self.assertIsNone(proc.poll(), "the run ended before converting")
            self.assertLess(time.monotonic(), deadline, "the converter never started")
            time.sleep(0.01)
        with open(started) as f:
            converter = int(f.read())
        proc.kill()
        proc.wait()

        def running(pid):
            try:
                with open("/proc/%d/stat" % pid) as f:
                    return f.read().rsplit(")", 1)[1].split()[0] != "Z"
            except FileNotFoundError:
                return False
        deadline = time.monotonic() + 20
        while running(converter):
            if time.monotonic() > deadline:
                os.kill(converter, signal.SIGKILL)
                self.fail("the converter outlived the killed run")
            time.sleep(0.01)
        # The killed run's folder is left; the next run removes it.
        self.assertEqual(len(os.listdir(self.tmp)), 1)
        self.assert_run(0, self.run_on(dev, "connect"), "Connection OK")
        self.assert_no_leftovers()


class UploadsAndReadBack(CliTestCase):
    def test_user_data_upload_and_read_back(self):
        dev = self.device()
        recs = records(65, start=500)
        data = self.path("user.txt", record_file(recs))
        self.assert_run(0, self.run_on(dev, "--verify", "upload-user", data),
                        "Download finished", "verify data ok!")
        pages = dev.pages()
        self.assertEqual(pages[1:3], pages_of(recs))
        self.assertEqual(user_count(pages[0]), number_field(65))

        saved = self.path("user-back.txt")
        self.assert_run(0, self.run_on(dev, "read-back", "user", saved),
                        "file save to '%s'!" % saved)
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), record_file(recs))

    def test_voice_upload(self):
        dev = self.device()
        clips = [(1, 2), (3, 1)]  # voice number, pages
        body = b""
        index = b""
        for n, (number, count) in enumerate(clips):
            index += number.to_bytes(2, "little") + (count * 1024).to_bytes(4, "little")
            for p in range(count):
                body += ("%X" % ((n * 7 + p) % 16)).encode() * 1024
        wbn = self.path("voice.WBN", b"WAVEDATA" + len(clips).to_bytes(2, "little") + index + body)
        self.assert_run(0, self.run_on(dev, "upload-voice", wbn), "Download finished")
        pages = dev.pages()
        self.assertEqual("".join(pages[16:19]).encode(), body)
        self.assertEqual(voice_count(pages[0]), number_field(2))
        self.assertEqual(voice_entry(pages[0], 1), "1000")  # page 16
        self.assertEqual(voice_entry(pages[0], 3), "1200")  # page 18

        saved = self.path("wave.txt")
        self.assert_run(0, self.run_on(dev, "read-back", "wave", saved))
        with open(saved, "rb") as f:
            lines = f.read().split(b"\r\n")
        wave = "".join(pages[16:89])
        wave_recs = [wave[i:i + 16] for i in range(0, len(wave), 16)]
        while wave_recs and wave_recs[-1] == EMPTY_RECORD:
            wave_recs.pop()
        self.assertEqual([l.decode() for l in lines[:-1]], wave_recs)

    def test_base_read_back_equals_the_update(self):
        dev = self.device()
        recs = records(130, start=77)
        db = self.path("points.mdb", record_file(recs))
        self.assert_run(0, self.run_on(dev, "update", db))
        saved = self.path("base.txt")
        self.assert_run(0, self.run_on(dev, "read-back", "base", saved))
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), record_file(recs))

    def test_read_back_of_an_empty_area_says_0_records(self):
        # Nothing is read from an area that page 0 counts empty, and no file is written (a file
        # of no records is no record file); a file of that name is left as it was.
        dev = self.device()
        for area in ("user", "base"):
            with self.subTest(area=area):
                saved = self.path(area + ".txt", b"old contents\r\n")
                rc, _, err = self.run_on(dev, "read-back", area, saved)
                self.assertEqual(rc, 0, err)
                self.assertEqual(err.splitlines()[-2:], [
                    "userdata is null!",
                    "0 records: the %s area is empty; no file was written ('%s')" % (area, saved)])
                with open(saved, "rb") as f:
                    self.assertEqual(f.read(), b"old contents\r\n")
        # The wave area is read whatever it holds; no record found, no file written.
        saved = self.path("wave.txt")
        rc, _, err = self.run_on(dev, "read-back", "wave", saved)
        self.assertEqual(rc, 0, err)
        self.assertRegex(err.splitlines()[-1], r"^read 73 pages \(37\.4 kB\) in .*; 0 records, no file written$")
        self.assertFalse(os.path.exists(saved))

    def test_a_rejected_voice_file(self):
        dev = self.device()
        wbn = self.path("voice.WBN", b"WAVEDATx" + (1).to_bytes(2, "little") + b"\0" * 6)
        rc, _, err = self.run_on(dev, "upload-voice", wbn)
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines()[-2:], [
            "file format error!", "'%s': the file starts with 'WAVEDATx', not 'WAVEDATA': it is no voice file" % wbn])


def limit_file_size(limit):
    """For preexec_fn: files written by the run and its converter stop at limit bytes, as on
    a full disk. SIGXFSZ keeps its default action (ending the process): the programs
    themselves must turn it into a failed write."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    return apply


class FilesAndNames(CliTestCase):
    """What the chosen file is and holds is judged before the device is searched (the port
    given does not exist); names are bytes; saving harms nothing it replaces."""

    NO_PORT = "/nonexistent/port"

    def refused_before_search(self, *args):
        rc, _, err = self.run_sentrel("--port", self.NO_PORT, *args)
        self.assertEqual(rc, 1, err)
        self.assertNotIn(NOT_CONNECTED, err)
        self.assertNotIn("Device is", err)
        return err.splitlines()

    def test_every_record_is_checked_before_the_search(self):
        good = record_file(records(3))
        lf = b"".join(r.encode() + b"\n" for r in records(3))
        cases = [
            ("update", "points.mdb", good + b"not hex at all!!\r\n" + good,
             "line 4: character 1 is 'n', not an uppercase hexadecimal digit (0-9, A-F)"),
            ("update", "short.txt", good + b"0123", "line 4: 4 characters; a record has 16"),
            ("upload-user", "user.txt", good + b"0123456789abcdef\r\n",
             "line 4: character 11 is 'a', not an uppercase hexadecimal digit (0-9, A-F)"),
            ("upload-user", "lf.txt", lf, "line 1 ends with LF alone; every record ends with CR LF"),
            # A binary file is judged by its first line alone, and says so.
            ("update", "points.bin", b"\x01\x02\xfb" + bytes(61),
             "line 1: byte 3 is 0xFB, above 'F' (a .bin file is taken only when its first line, "
             "up to the first CR, is 16 or 17 characters, none above 'F')"),
        ]
        for command, name, data, problem in cases:
            with self.subTest(command=command, file=name):
                path = self.path(name, data)
                lines = self.refused_before_search(command, path)
                # The second line names the file as given and the fault.
                self.assertEqual(lines[-2:], ["file format error!", "'%s': %s" % (path, problem)])

    def test_the_user_area_limit_is_named_before_the_search(self):
        lines = self.refused_before_search("upload-user", self.path("user.txt", record_file(records(961))))
        self.assertEqual(lines[-2:], ["filedata more than userdata space,maybe lost some data!",
                                      "the file holds 961 records, the user area holds at most 960"])
        self.assert_no_leftovers()

    def test_the_base_record_limit_is_named_before_the_search(self):
        cases = [
            ("one record more.mdb", record_file(records(133121)), 133121),
            ("one record more.bin", b"0123456789ABCDEF\r\n" + b"\x01" * (8 * 133120 + 1 - 18), 133121),
            # A 1.9 GB file would be refused by its size alone, unread: a sparse one shows it.
            ("huge.mdb", None, (1900 * 1024 * 1024 + 2) // 18),
        ]
        for name, data, count in cases:
            with self.subTest(file=name):
                chosen = self.path(name, data)
                if data is None:
                    with open(chosen, "wb") as f:
                        f.truncate(1900 * 1024 * 1024)
                lines = self.refused_before_search("update", chosen)
                self.assertEqual(lines[-1], "the file is too large for the device: %d records, "
                                            "the base area holds at most 133120 records!" % count)
                self.assert_no_leftovers()

    def test_the_page_image_is_judged_again(self):
        """The converter's page image is judged by itself, not only the file it came from
        (the file may change meanwhile): an image of 133,121 records is refused and nothing
        is written, though the chosen file holds three."""
        image = self.path("image", "".join(pages_of(records(133121))).encode())
        # The converter's arguments are its input and output, each in single quotes.
        program = self.program_with_reclay("#!/bin/sh\nout=${2#\\'}\ncp '%s' \"${out%%\\'}\"\n"
                                           % image)
        dev = self.device()
        db = self.path("points.mdb", record_file(records(3)))
        proc = subprocess.run([program, "--port", dev.link, "update", db], stdin=self.stdio.empty,
                              capture_output=True, text=True, env=headless_env(self.tmp), timeout=120)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stderr.splitlines()[-1], "the file is too large for the device: 133121 "
                                                       "records, the base area holds at most 133120 records!")
        pages = dev.pages()
        self.assertEqual(pages[2001], "F" * PAGE)
        self.assertEqual(base_count(pages[0]), number_field(0))
        self.assert_no_leftovers()

    def test_inputs_that_are_not_files_never_block(self):
        fifo = os.path.join(self.folder, "pipe.mdb")
        os.mkfifo(fifo)
        chosen_files = [(fifo, "a named pipe (FIFO)")]
        # A device node of the test's own (only root can make one), never a system file.
        if os.geteuid() == 0:
            zero = os.path.join(self.folder, "zero.mdb")
            os.mknod(zero, 0o666 | stat.S_IFCHR, os.makedev(1, 5))
            chosen_files.append((zero, "a device"))
        for command in ("update", "upload-user", "upload-voice"):
            for chosen, what in chosen_files:
                with self.subTest(command=command, chosen=chosen):
                    lines = self.refused_before_search(command, chosen)
                    self.assertEqual(lines[-1], "sentrel: cannot open '%s': it is %s, not a regular file"
                                     % (chosen, what))

    def test_file_names_are_bytes(self):
        dev = self.device()
        chosen = os.path.join(os.fsencode(self.folder), b"in\xff.mdb")
        with open(chosen, "wb") as f:
            f.write(record_file(records(70)))
        # The name that U+FFFD would spell holds another database.
        self.path("in\ufffd.mdb", record_file(records(5, start=900)))
        self.assert_run(0, self.run_on(dev, "update", chosen), "Download finished")
        pages = dev.pages()
        self.assertEqual(pages[2001:2003], pages_of(records(70)))
        self.assertEqual(base_count(pages[0]), number_field(70))

        os.mkdir(os.path.join(self.folder, "rb"))
        saved = os.path.join(os.fsencode(self.folder), b"rb", b"\xff\xfe.txt")
        rc, _, err = self.run_on(dev, "read-back", "base", saved)
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.listdir(os.path.join(os.fsencode(self.folder), b"rb")), [b"\xff\xfe.txt"])
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), record_file(records(70)))
        self.assert_no_leftovers()

    def filled_user_area(self):
        dev = self.device()
        self.assert_run(0, self.run_on(dev, "upload-user", self.path("u.txt", record_file(records(70)))))
        return dev

    def test_saving_harms_nothing_it_replaces(self):
        dev = self.filled_user_area()
        expected = record_file(records(70))
        # A symbolic link: its target is written, the link stays. A 600 file stays 600.
        target = self.path("target.txt", b"old")
        os.chmod(target, 0o600)
        link = os.path.join(self.folder, "link.txt")
        os.symlink("target.txt", link)
        self.assert_run(0, self.run_on(dev, "read-back", "user", link))
        self.assertTrue(os.path.islink(link))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), expected)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)

        # Anything but a file is refused untouched, before the device is read: a named
        # pipe, and a device node of the test's own (only root can make one; never a
        # system file, which a fault would replace).
        fifo = os.path.join(self.folder, "pipe.txt")
        os.mkfifo(fifo)
        refused = [(fifo, "a named pipe (FIFO)", stat.S_ISFIFO)]
        if os.geteuid() == 0:
            device_node = os.path.join(self.folder, "full")
            os.mknod(device_node, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
            refused.append((device_node, "a device", stat.S_ISCHR))
        for chosen, what, test in refused:
            with self.subTest(chosen=chosen):
                rc, _, err = self.run_on(dev, "read-back", "user", chosen)
                self.assertEqual(rc, 1, err)
                self.assertEqual(err.splitlines()[-1], "sentrel: cannot save to '%s': it is %s, not a regular file"
                                 % (chosen, what))
                self.assertTrue(test(os.stat(chosen).st_mode))

    def test_a_read_back_never_replaces_the_runs_own_output(self):
        dev = self.filled_user_area()
        out = self.path("out.log", b"")
        os.symlink("err.log", self.path("err-link.txt"))
        for target, name in ((out, "out.log"), (self.path("err-link.txt"), "err.log")):
            with self.subTest(target=target):
                with open(out, "wb") as stdout, open(self.path("err.log"), "wb") as stderr:
                    proc = subprocess.run([SENTREL, "--port", dev.link, "read-back", "user", target],
                                          stdin=self.stdio.empty, stdout=stdout, stderr=stderr,
                                          env=headless_env(self.tmp), timeout=60)
                with open(self.path("err.log"), "rb") as f:
                    err = f.read().decode()
                self.assertEqual(proc.returncode, 1, err)
                self.assertEqual(err.splitlines()[-1], "sentrel: cannot save to '%s': this run's own output "
                                 "goes to that file; name another file" % target)
                self.assertEqual(sorted(n for n in os.listdir(self.folder) if n.endswith(".log")),
                                 ["err.log", "out.log"])

    def test_a_full_disk_is_named(self):
        dev = self.filled_user_area()
        saved = self.path("user back.txt")
        rc, _, err = self.run_sentrel("--port", dev.link, "read-back", "user", saved,
                                      preexec_fn=limit_file_size(1000))
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines()[-1], "cannot write the file '%s': File too large" % saved)
        self.assertEqual(os.listdir(self.folder).count("user back.txt"), 0)
        self.assertFalse([n for n in os.listdir(self.folder) if ".part" in n])

    def test_a_converter_that_cannot_write_its_output_sends_nothing(self):
        dev = self.device()
        db = self.path("points.mdb", record_file(records(64 * 100)))  # a page image of 100 KiB
        rc, _, err = self.run_sentrel("--port", dev.link, "update", db, preexec_fn=limit_file_size(64 * 1024))
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines()[-1], "DLL HEXLAY erro!")
        pages = dev.pages()
        self.assertEqual(pages[2001], "F" * PAGE)
        self.assertEqual(base_count(pages[0]), number_field(0))
        self.assert_no_leftovers()


class Erase(CliTestCase):
    def filled_device(self):
        dev = self.device()
        self.assert_run(0, self.run_on(dev, "upload-user", self.path("u.txt", record_file(records(70)))))
        self.assert_run(0, self.run_on(dev, "update", self.path("b.mdb", record_file(records(100)))))
        return dev

    def test_erase_user_then_base(self):
        dev = self.filled_device()
        rc, _, err = self.run_on(dev, "erase", "user")
        self.assertEqual(rc, 0, err)
        # "Download finished" ends an erase too; the line after it says what was erased.
        self.assertEqual(err.splitlines()[-2], "Download finished")
        self.assertRegex(err.splitlines()[-1], r"^erased the user area \(pages 1 to 15, 7\.7 kB\) in \d+\.\d+ s, \d+(\.\d)? kB/s$")
        pages = dev.pages()
        self.assertTrue(all(p == "F" * PAGE for p in pages[1:16]))
        self.assertEqual(user_count(pages[0]), number_field(0))
        self.assertEqual(base_count(pages[0]), number_field(100))
        self.assertNotEqual(pages[2001], "F" * PAGE)

        rc, _, err = self.run_on(dev, "erase", "base")
        self.assertEqual(rc, 0, err)
        self.assertRegex(err.splitlines()[-1], r"^erased the base area \(pages 2001 to 4095, 1\.07 MB\) in ")
        pages = dev.pages()
        self.assertTrue(all(p == "F" * PAGE for p in pages[2001:]))
        self.assertEqual(base_count(pages[0]), number_field(0))

    def test_erase_all(self):
        dev = self.filled_device()
        # Without --yes and without a terminal nobody can answer the question.
        before = dev.pages()
        rc, _, err = self.run_on(dev, "erase", "all")
        self.assertEqual(rc, 1, err)
        self.assertIn("are you sure erase all data?", err.splitlines())
        self.assertIn("--yes", err.splitlines()[-1])
        self.assertEqual(dev.pages(), before)

        # The short forms of --port and --yes.
        self.assert_run(0, self.run_sentrel("-p", dev.link, "-y", "erase", "all"), "Download finished")
        pages = dev.pages()
        self.assertTrue(all(p == "F" * PAGE for p in pages[1:]))
        self.assertEqual(pages[0][0:16], "4441544142415345")
        self.assertEqual(base_count(pages[0]), number_field(0))
        self.assertEqual(user_count(pages[0]), number_field(0))

    def test_erase_all_asks_the_person_at_the_terminal(self):
        dev = self.filled_device()
        before = dev.pages()
        rc, shown = self.on_terminal(["--port", dev.link, "erase", "all"], b"n")
        self.assertEqual(rc, 1, shown)
        self.assertIn("are you sure erase all data? [y/N]", shown)
        self.assertEqual(dev.pages(), before)

        rc, shown = self.on_terminal(["--port", dev.link, "erase", "all"], b"y")
        self.assertEqual(rc, 0, shown)
        # On a terminal the progress is one bar redrawn in place.
        self.assertRegex(shown, r"\r\[#+\.*\] +\d+% ")
        self.assertIn("Download finished", shown)
        self.assertTrue(all(p == "F" * PAGE for p in dev.pages()[1:]))

    def test_ctrl_c_at_the_question_ends_the_run_at_once(self):
        """Ctrl+C typed at the erase question (no Enter after it) ends the run with 130 while
        the question waits; nothing is erased."""
        dev = self.filled_device()
        before = dev.pages()
        typed = []
        rc, shown = self.on_terminal(["--port", dev.link, "erase", "all"], b"\x03",
                                     lambda: typed.append(time.monotonic()), line_end=b"")
        ended = time.monotonic()
        self.assertEqual(rc, 130, shown)
        self.assertIn("are you sure erase all data? [y/N]", shown)
        self.assertIn("sentrel: interrupted", shown)
        self.assertLess(ended - typed[0], 10, "the run waited for more than Ctrl+C")
        self.assertEqual(dev.pages(), before)
        self.assert_no_leftovers()

    def test_the_device_is_ours_alone_under_every_name(self):
        """While a run holds the device (here: asking whether to erase everything), a second
        run that names the same device by another path is refused, and the first completes."""
        dev = self.filled_device()
        other_link = self.path("other-name")
        os.symlink(dev.link, other_link)  # as /dev/serial/by-id/... leads to /dev/ttyUSB0
        names = [dev.pty, other_link, os.path.join(self.folder, ".", "gps")]
        refusals = []

        # Root opens even an exclusively opened terminal (only the lock stops it); another
        # user is stopped by the exclusive open itself.
        as_nobody = os.geteuid() == 0 and shutil.which("setpriv") and subprocess.run(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x", SENTREL]
        ).returncode == 0
        if as_nobody:
            os.chown(dev.pty, 65534, 65534)

        def second_runs():
            for name in names:
                rc, _, err = self.run_sentrel("--port", name, "connect")
                refusals.append((name, rc, err))
            if as_nobody:
                proc = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                       SENTREL, "--port", dev.pty, "connect"], stdin=self.stdio.empty,
                                      capture_output=True, text=True, env=headless_env("/tmp"), timeout=60)
                refusals.append((dev.pty, proc.returncode, proc.stderr))

        rc, shown = self.on_terminal(["--port", dev.link, "erase", "all"], b"y", second_runs)
        self.assertEqual(rc, 0, shown)
        self.assertIn("Download finished", shown)
        self.assertTrue(all(p == "F" * PAGE for p in dev.pages()[1:]))
        self.assertEqual(len(refusals), len(names) + bool(as_nobody))
        for name, rc, err in refusals:
            with self.subTest(name=name):
                self.assertEqual(rc, 1, err)
                self.assertIn("Cannot open the port %s: it is in use by another program." % name,
                              err.splitlines())
        self.assert_no_leftovers()

    def test_erase_error(self):
        dev = self.device("--erase-error")
        rc, _, err = self.run_on(dev, "erase", "user")
        self.assertEqual(rc, 1, err)
        # The device may have erased some pages before it failed; page 0 was not rewritten.
        self.assertEqual(err.splitlines()[-2:], ["clear flash error\uff01",
                                                 "the device now holds a partly erased area: "
                                                 "run the erase again"])


def main():
    global SENTREL, DEVSIM
    (SENTREL, DEVSIM), argv = command_line("sentrel", "devsim")
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
