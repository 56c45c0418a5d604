#!/usr/bin/env python3
"""The real sentrel program on its command line against the device emulator devsim.

Every run goes through the program's search, handshake and page 0 write-back before its
operation; the emulator's flash file is read afterwards to see what reached the device.
No display is needed: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are removed from the
environment of every run.

usage: cli_test.py --sentrel PATH --devsim PATH [unittest options]
"""
import argparse
import os
import pty
import select
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import (PAGE, base_count, headless_env, number_field, pages_of, read_pages,  # noqa: E402
                     record_file, records, start_devsim, user_count)

SENTREL = None
DEVSIM = None

EMPTY_RECORD = "F" * 16
NOT_CONNECTED = "Your Alveron is not connected. Please check and try again."


def voice_count(page0):
    return page0[80:88]


def voice_entry(page0, k):
    return page0[96 + 4 * (k - 1):100 + 4 * (k - 1)]


class Device:
    """One devsim on a pseudo-terminal reachable under a fixed link name."""

    def __init__(self, folder, name, *options, flash=None):
        self.link = os.path.join(folder, name)
        self.flash_path = flash or os.path.join(folder, name + ".flash")
        self.proc, first_line = start_devsim(DEVSIM, self.link, self.flash_path,
                                             ["--erase-ms", "40"] + list(options), 10)
        self.pty = first_line.strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()

    def pages(self):
        return read_pages(self.flash_path)


class CliTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sentrel-cli-test-")
        self.tmp = os.path.join(self.folder, "tmp")
        os.mkdir(self.tmp)
        self.devices = []

    def tearDown(self):
        for device in self.devices:
            device.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def device(self, *options, name="gps"):
        device = Device(self.folder, name, *options)
        self.devices.append(device)
        return device

    def path(self, name, content=None):
        p = os.path.join(self.folder, name)
        if content is not None:
            with open(p, "wb") as f:
                f.write(content)
        return p

    def start(self, *args, stdin=subprocess.DEVNULL):
        return subprocess.Popen([SENTREL] + list(args), stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=headless_env(self.tmp))

    def run_sentrel(self, *args):
        proc = self.start(*args)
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


class InformationAndUsage(CliTestCase):
    def test_help_and_version_need_no_device(self):
        rc, out, _ = self.run_sentrel("--help")
        self.assertEqual(rc, 0)
        for command in ("connect", "update FILE", "upload-user FILE", "upload-voice FILE",
                        "read-back user|base|wave FILE", "erase user|base|all", "--verify",
                        "--trace", "--list-ports"):
            self.assertIn(command, out)
        rc, out, _ = self.run_sentrel("--version")
        self.assertEqual(rc, 0)
        self.assertRegex(out, r"^sentrel \d+\.\d+\.\d+\n$")

    def test_list_ports_lists_every_candidate_or_the_named_port_alone(self):
        rc, out, _ = self.run_sentrel("--list-ports")
        self.assertEqual(rc, 0)
        ports = out.splitlines()
        defaults = [p for p in ports if re.fullmatch(r"com\d+", p)]
        self.assertEqual(defaults, ["com%d" % i for i in range(1, 17)])
        self.assertEqual(len(ports), len(set(ports)))
        rc, out, _ = self.run_sentrel("--port", "/dev/ttyGPS7", "--list-ports")
        self.assertEqual((rc, out), (0, "/dev/ttyGPS7\n"))
        # A bare name is one under /dev; a relative path is completed.
        rc, out, _ = self.run_sentrel("--list-ports", "--port", "ttyUSB3")
        self.assertEqual(out, "/dev/ttyUSB3\n")
        proc = subprocess.run([SENTREL, "--list-ports", "--port", "./gpslink"], cwd=self.folder,
                              capture_output=True, text=True, env=headless_env(self.tmp), timeout=30)
        self.assertEqual(proc.stdout, os.path.join(os.path.realpath(self.folder), "gpslink") + "\n")

    def test_usage_errors_exit_2_with_the_usage_line(self):
        cases = [
            (["bogus"], "unknown command 'bogus'"),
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
        self.assertEqual(received[2:], ["$OK*", "$OK*"])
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
            ("/dev/null", "it is not a serial port"),
        ]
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

    def test_silent_device_is_no_device(self):
        dev = self.device("--silent")
        rc, _, err = self.run_on(dev, "connect")
        self.assertEqual(rc, 1, err)
        self.assertIn(NOT_CONNECTED, err.splitlines())


class Update(CliTestCase):
    def test_update_of_65_records(self):
        dev = self.device()
        recs = records(65)
        db = self.path("points.mdb", record_file(recs))
        rc, _, err = self.run_on(dev, "update", db)
        self.assertEqual(rc, 0, err)
        lines = err.splitlines()
        self.assertEqual(lines[-1], "Download finished")
        # Progress on a pipe: whole tens of percent, rising within the write.
        progress = [l for l in lines if re.match(r"^\s*\d+% ", l)]
        self.assertTrue(progress, err)
        percents = [int(l.split("%")[0]) for l in progress]
        self.assertTrue(all(p % 10 == 0 for p in percents), progress)
        self.assertIn("Writing data...", progress[-1])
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
        self.assert_run(0, self.run_on(dev, "--verify", "update", db), "Download finished", "verify data ok!")
        self.assertEqual(base_count(dev.pages()[0]), number_field(300))

    def test_a_rejected_file_sends_nothing(self):
        dev = self.device()
        bad = self.path("points.mdb", b"this is no record\r\n" + record_file(records(3)))
        rc, _, err = self.run_on(dev, "update", bad)
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines()[-1], "file format error!")
        self.assertEqual(dev.pages()[2001], "F" * PAGE)
        self.assert_no_leftovers()

    def test_a_missing_file_fails_before_the_search(self):
        for chosen, says in ((os.path.join(self.folder, "missing.mdb"), "no such file"),
                             (self.folder, "it is a folder")):
            with self.subTest(chosen=chosen):
                rc, _, err = self.run_sentrel("--port", "/nonexistent/port", "update", chosen)
                self.assertEqual(rc, 1, err)
                self.assertIn(says, err)
                self.assertNotIn(NOT_CONNECTED, err)

    def test_refused_write_header(self):
        # Header 1 is page 0's write-back of the connection; header 2 the first base page.
        dev = self.device("--refuse-header", "2")
        db = self.path("points.mdb", record_file(records(65)))
        rc, _, err = self.run_on(dev, "update", db)
        self.assertEqual(rc, 1, err)
        lines = err.splitlines()
        self.assertIn("Connection OK", lines)
        self.assertEqual(lines[-1], NOT_CONNECTED)
        self.assertEqual(dev.pages()[2001], "F" * PAGE)

    def test_dropped_reply(self):
        # Frames: handshake, read 0, header 0, page 0, header 2001, data 2001 (no reply).
        dev = self.device("--drop-reply", "6")
        db = self.path("points.mdb", record_file(records(65)))
        rc, _, err = self.run_on(dev, "update", db)
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines()[-1], "device not responding!")
        self.assertEqual(base_count(dev.pages()[0]), number_field(0))

    def test_device_hangs_up_mid_write(self):
        dev = self.device("--hangup-after", "7")
        db = self.path("points.mdb", record_file(records(200)))
        rc, _, err = self.run_on(dev, "update", db)
        self.assertEqual(rc, 1, err)
        lines = err.splitlines()
        self.assertIn("Device is unlinked", lines)
        self.assertIn("lost", lines[-1])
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
            self.assertEqual(err.splitlines()[-1], "Download finished")
        for i, dev in zip((1, 2), devices):
            recs = records(64 * 12 + i, start=1000 * i)
            expected = pages_of(recs)
            pages = dev.pages()
            self.assertEqual(pages[2001:2001 + len(expected)], expected)
            self.assertEqual(base_count(pages[0]), number_field(len(recs)))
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

    def test_read_back_of_an_empty_area_fails(self):
        dev = self.device()
        saved = self.path("user.txt")
        rc, _, err = self.run_on(dev, "read-back", "user", saved)
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines()[-1], "userdata is null!")
        self.assertFalse(os.path.exists(saved))

    def test_a_rejected_voice_file(self):
        dev = self.device()
        wbn = self.path("voice.WBN", b"WAVEDATx" + (1).to_bytes(2, "little") + b"\0" * 6)
        rc, _, err = self.run_on(dev, "upload-voice", wbn)
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines()[-1], "file format error!")


class Erase(CliTestCase):
    def filled_device(self):
        dev = self.device()
        self.assert_run(0, self.run_on(dev, "upload-user", self.path("u.txt", record_file(records(70)))))
        self.assert_run(0, self.run_on(dev, "update", self.path("b.mdb", record_file(records(100)))))
        return dev

    def test_erase_user_then_base(self):
        dev = self.filled_device()
        self.assert_run(0, self.run_on(dev, "erase", "user"), "Download finished")
        pages = dev.pages()
        self.assertTrue(all(p == "F" * PAGE for p in pages[1:16]))
        self.assertEqual(user_count(pages[0]), number_field(0))
        self.assertEqual(base_count(pages[0]), number_field(100))
        self.assertNotEqual(pages[2001], "F" * PAGE)

        self.assert_run(0, self.run_on(dev, "erase", "base"), "Download finished")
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

        self.assert_run(0, self.run_on(dev, "--yes", "erase", "all"), "Download finished")
        pages = dev.pages()
        self.assertTrue(all(p == "F" * PAGE for p in pages[1:]))
        self.assertEqual(pages[0][0:16], "4441544142415345")
        self.assertEqual(base_count(pages[0]), number_field(0))
        self.assertEqual(user_count(pages[0]), number_field(0))

    def on_terminal(self, args, answer):
        """Runs sentrel with standard input and error on a terminal, answering the first
        question; returns the exit status and what the terminal showed."""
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
                if not answered and b"[y/N]" in shown:
                    os.write(fd, answer + b"\n")
                    answered = True
        finally:
            os.close(fd)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), shown.decode(errors="replace")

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

    def test_erase_error(self):
        dev = self.device("--erase-error")
        rc, _, err = self.run_on(dev, "erase", "user")
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines()[-1], "clear flash error\uff01")


def main():
    global SENTREL, DEVSIM
    parser = argparse.ArgumentParser()
    parser.add_argument("--sentrel", required=True)
    parser.add_argument("--devsim", required=True)
    args, rest = parser.parse_known_args()
    SENTREL = os.path.abspath(args.sentrel)
    DEVSIM = os.path.abspath(args.devsim)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
