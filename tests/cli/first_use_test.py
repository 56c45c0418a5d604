#!/usr/bin/env python3
"""What a new user meets first, through the real sentrel program against devsim: the
terminal's bar at the terminal's width, the summary's sizes, the hints when no device
answers, the port listing, misplaced options, empty areas and read-back to standard output.

usage: first_use_test.py --sentrel PATH --devsim PATH [unittest options]
"""
import fcntl
import json
import os
import pty
import re
import select
import struct
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cli_test  # noqa: E402
from cli_test import CliTestCase  # noqa: E402
from harness import command_line, headless_env, record_file, records  # noqa: E402

ESCAPE = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")


def screen_lines(shown):
    """Every stretch of text that the terminal puts on one row: the bar is redrawn after a
    CR, so each piece between CRs and line feeds must fit."""
    return [piece for line in ESCAPE.sub("", shown).split("\n") for piece in line.split("\r")]


class TerminalWidth(CliTestCase):
    def on_sized_terminal(self, args, columns, env=None):
        """Runs sentrel with standard input, output and error on a pseudo-terminal of the given
        width (0: a terminal that does not know its size); returns the status and the text."""
        pid, fd = pty.fork()
        if pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
            os.environ.update(headless_env(self.tmp))
            os.environ.pop("COLUMNS", None)
            os.environ.update(env or {})
            os.execv(cli_test.SENTREL, [cli_test.SENTREL] + args)
        shown = b""
        try:
            while True:
                ready, _, _ = select.select([fd], [], [], 120)
                if not ready:
                    break
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    break
                if not data:
                    break
                shown += data
        finally:
            os.close(fd)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), shown.decode(errors="replace")

    def test_a_full_update_never_wraps_the_bar(self):
        # 2080 pages, the most the device keeps. Paced at ten times the line's rate the write
        # takes seconds, so that the bar also shows the time left (known after one second).
        db = self.path("points.mdb", record_file(records(64 * 2080)))
        for columns, env, width in ((80, {}, 80), (50, {}, 50),
                                    # A terminal that does not know its size: COLUMNS says.
                                    (0, {"COLUMNS": "60"}, 60),
                                    # No room for a bar: the percentage alone.
                                    (16, {}, 16)):
            with self.subTest(columns=columns, env=env):
                dev = self.device("--pace", "6144000", name="gps%d" % columns)
                rc, shown = self.on_sized_terminal(["-p", dev.link, "update", db], columns, env)
                self.assertEqual(rc, 0, shown)
                pieces = screen_lines(shown)
                bars = [p for p in pieces if re.search(r"\d%", p)]
                self.assertTrue(bars, shown)
                self.assertEqual([p for p in bars if len(p) >= width], [], "a bar reaches column %d" % width)
                if width < 20:
                    self.assertTrue(all(re.fullmatch(r" *\d+%", p) for p in bars), bars[-5:])
                    continue
                # Every line fits: the bar, the messages and the summary (the line naming the
                # port is as long as the test's own folder).
                linked = "Device is linked on " + dev.link
                self.assertEqual([p for p in pieces if len(p) >= width and p != linked], [])
                # A bar of 10 to 30 characters with the page count; the time left is shown
                # at some point, in the longest text the bar has.
                counted = [p for p in bars if re.fullmatch(r"\[[#.]{10,30}\] +\d+%.* \d+/2080( pages)?.*", p)]
                self.assertTrue(counted, bars[-5:])
                self.assertTrue(any(re.search(r", \d+:\d\d left$", p) for p in counted), bars)
                self.assertRegex(shown, r"\[#{10,30}\] 100%")
                self.assertIn("wrote 2080 pages (1.06 MB) in ", shown)


HINT = ['Is the device plugged in and switched on? "sentrel --list-ports" shows the ports;',
        '"sentrel -p PORT COMMAND" tries one port.']


class FindingTheDevice(CliTestCase):
    def test_a_search_without_a_device_says_what_each_port_did(self):
        silent = self.device("--silent")
        rc, _, err = self.run_on(silent, "connect")
        self.assertEqual(rc, 1, err)
        lines = err.splitlines()
        at = lines.index(cli_test.NOT_CONNECTED)
        self.assertEqual(lines[at + 1:], ["port tried:", "  %s: no answer" % silent.link] + HINT)

    def test_a_named_port_that_cannot_be_opened_points_at_the_listing(self):
        missing = os.path.join(self.folder, "ttyGONE")
        rc, _, err = self.run_sentrel("-p", missing, "connect")
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines()[-3:], ["Cannot open the port %s: it does not exist." % missing] + HINT)


    def test_probe_marks_the_port_where_the_device_answers(self):
        # Only named ports are probed here: a test sends nothing to the machine's own ports.
        dev, silent = self.device(), self.device("--silent", name="quiet")
        for port, mark, answers in ((dev, "answers the handshake", True), (silent, "no answer", False)):
            with self.subTest(port=port.link):
                rc, out, err = self.run_sentrel("-p", port.link, "--list-ports", "--probe")
                self.assertEqual((rc, out), (0, "%s: %s\n" % (port.link, mark)), err)
                rc, out, err = self.run_sentrel("-p", port.link, "--list-ports", "--probe", "--json")
                self.assertEqual(json.loads(out)["ports"][0]["answers"], answers)
        # The probe wrote nothing to the device's flash: a handshake only.
        self.assertFalse(os.path.exists(dev.flash_path))


class EmptyAreasAndStandardOutput(CliTestCase):
    def test_backup_of_an_empty_base_area_goes_on(self):
        dev = self.device()
        backup = self.path("old.txt", b"stale\r\n")
        recs = records(65)
        db = self.path("points.mdb", record_file(recs))
        rc, _, err = self.run_on(dev, "update", "--backup", backup, db)
        self.assertEqual(rc, 0, err)
        self.assertIn("the base area holds no records: nothing to back up ('%s' was not written)"
                      % backup, err.splitlines())
        self.assertIn("Download finished", err.splitlines())
        with open(backup, "rb") as f:
            self.assertEqual(f.read(), b"stale\r\n")
        self.assertEqual(dev.pages()[2001], "".join(recs[:64]))

    def test_read_back_to_standard_output(self):
        dev = self.device()
        recs = records(130)
        self.assert_run(0, self.run_on(dev, "update", self.path("points.mdb", record_file(recs))))
        proc = subprocess.run([cli_test.SENTREL, "-p", dev.link, "read-back", "base", "-"], cwd=self.folder,
                              stdin=self.stdio.empty, capture_output=True, env=headless_env(self.tmp),
                              timeout=60)
        err = proc.stderr.decode()
        self.assertEqual(proc.returncode, 0, err)
        # The records alone on standard output, byte for byte; messages, progress and the
        # summary on standard error.
        self.assertEqual(proc.stdout, record_file(recs))
        self.assertRegex(err.splitlines()[-1], r"^read 3 pages \(1\.5 kB\) in .*; 130 records to standard output$")
        self.assertNotIn("file save to", err)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "-")))
        self.assert_no_leftovers()
        # An empty area writes nothing and says so.
        rc, out, err = self.run_on(dev, "read-back", "user", "-")
        self.assertEqual((rc, out), (0, ""), err)
        self.assertEqual(err.splitlines()[-1], "0 records: the user area is empty; nothing was written to standard output")


class CommandHelp(CliTestCase):
    def test_each_command_has_its_own_help(self):
        for command, has, lacks in (("update", ["--backup SAVED", "--verify", "--dry-run"], ["--yes", "--json"]),
                                    ("erase", ["-y, --yes"], ["--verify", "--backup"]),
                                    ("info", ["--json"], ["--verify", "--yes"]),
                                    ("read-back", ["FILE -"], ["--verify", "--yes"])):
            with self.subTest(command=command):
                rc, by_word, err = self.run_sentrel("help", command)
                self.assertEqual((rc, err), (0, ""))
                rc, by_option, err = self.run_sentrel(command, "--help")
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(by_word, by_option)
                self.assertTrue(by_word.startswith("usage: sentrel [OPTIONS] " + command), by_word)
                for text in has:
                    self.assertIn(text, by_word)
                for text in lacks:
                    self.assertNotIn(text, by_word)
        # A usage error of a command shows that command's usage and where its help is.
        rc, out, err = self.run_sentrel("--verify", "info")
        self.assertEqual(rc, 2)
        self.assertEqual(err.splitlines(), ["sentrel: --verify goes with update, upload-user and upload-voice",
                                            "usage: sentrel [OPTIONS] info [--json] (sentrel help info lists its options)"])
        # help alone is the whole help.
        self.assertEqual(self.run_sentrel("help")[1], self.run_sentrel("--help")[1])


class Refusals(CliTestCase):
    def test_the_shipped_binary_sample_is_refused_with_the_reason(self):
        examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
        proc = subprocess.run([cli_test.SENTREL, "--dry-run", "update", "sample.bin"], cwd=examples,
                              stdin=self.stdio.empty, capture_output=True, text=True,
                              env=headless_env(self.tmp), timeout=60)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stderr.splitlines(), [
            "file format error!",
            "'sample.bin': line 1: byte 1 is 0xFB, above 'F' (a .bin file is taken only when its "
            "first line, up to the first CR, is 16 or 17 characters, none above 'F')"])


def main():
    (cli_test.SENTREL, cli_test.DEVSIM), argv = command_line("sentrel", "devsim")
    unittest.main(argv=argv)


if __name__ == "__main__":
    main()
