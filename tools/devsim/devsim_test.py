#!/usr/bin/env python3
"""Tests of the device emulator: the protocol model directly, and the program through a
real pseudo-terminal (the built bin/devsim when DEVSIM names it, else devsim.py)."""

import errno
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import devsim  # noqa: E402

F_PAGE = b"F" * 1024
PAGE_A = b"0123456789ABCDEF" * 64


def model(erase_ms=200, **faults):
    return devsim.DeviceModel(faults=devsim.Faults(**faults), erase_ms=erase_ms)


def reply(m, frame):
    return m.handle(frame).text()


class FrameParserTest(unittest.TestCase):
    def test_splitting(self):
        cases = [
            # (chunks fed, frames expected)
            ([b"$GPRMCSET*"], [b"$GPRMCSET*"]),
            ([b"noise\r\n$GPRMCSET*junk"], [b"$GPRMCSET*"]),
            ([b"$GPRM", b"CSET", b"*$GPRMCREAD,0001*"], [b"$GPRMCSET*", b"$GPRMCREAD,0001*"]),
            ([b"$GPRMC$GPRMCSET*"], [b"$GPRMCSET*"]),  # "$" restarts a frame
            ([b"$" + b"A" * (devsim.MAX_FRAME + 10) + b"*$GPRMCSET*"], [b"$GPRMCSET*"]),
        ]
        for chunks, expected in cases:
            with self.subTest(chunks=[c[:20] for c in chunks]):
                p = devsim.FrameParser()
                got = [f for c in chunks for f, _ in p.feed(c)]
                self.assertEqual(got, expected)

    def test_index_of_closing_star(self):
        p = devsim.FrameParser()
        self.assertEqual(p.feed(b"xx$A*$B*"), [(b"$A*", 4), (b"$B*", 7)])
        self.assertEqual(p.dropped, 2)


class ProtocolTest(unittest.TestCase):
    def test_handshake(self):
        self.assertEqual(reply(model(), b"$GPRMCSET*"), b"$OK*")

    def test_read_of_erased_page(self):
        r = reply(model(), b"$GPRMCREAD,4095*")
        self.assertEqual(len(r), 1030)
        self.assertEqual(r, b"$OK*," + F_PAGE + b"*")

    def test_write_then_read_back(self):
        m = model()
        self.assertEqual(reply(m, b"$GPRMCWRITE,2001*"), b"$OK*")
        a = m.handle(b"$" + PAGE_A + b"*")
        self.assertEqual(a.text(), b"$OK*")
        self.assertFalse(a.save)
        self.assertEqual(reply(m, b"$GPRMCREAD,2001*")[5:1029], PAGE_A)
        self.assertEqual(reply(m, b"$GPRMCREAD,2002*")[5:1029], F_PAGE)
        self.assertEqual(m.page(2001), PAGE_A)

    def test_page0_write_asks_for_a_save(self):
        m = model()
        m.handle(b"$GPRMCWRITE,0000*")
        self.assertTrue(m.handle(b"$" + PAGE_A + b"*").save)

    def test_data_of_wrong_length_is_refused(self):
        for data in (PAGE_A[:-1], PAGE_A + b"0", b""):
            with self.subTest(length=len(data)):
                m = model()
                m.handle(b"$GPRMCWRITE,0005*")
                self.assertEqual(reply(m, b"$" + data + b"*"), b"$ER*")
                self.assertEqual(m.page(5), F_PAGE)
                # The write is over: a whole page now is data without a header.
                self.assertEqual(reply(m, b"$" + PAGE_A + b"*"), b"$ER*")
                self.assertEqual(m.page(5), F_PAGE)

    def test_command_after_write_header_abandons_the_write(self):
        m = model()
        m.handle(b"$GPRMCWRITE,0005*")
        self.assertEqual(reply(m, b"$GPRMCSET*"), b"$OK*")
        self.assertEqual(reply(m, b"$" + PAGE_A + b"*"), b"$ER*")
        self.assertEqual(m.page(5), F_PAGE)

    def test_erase(self):
        m = model(erase_ms=300)
        for k in (0, 1, 15, 16):
            m.set_page(k, PAGE_A)
        a = m.handle(b"$GPRMCDEL0001-0015*")
        self.assertTrue(a.save)
        *progress, final = a.parts
        self.assertGreaterEqual(len(progress), 2)
        percents = []
        for delay, text in progress:
            self.assertEqual(len(text), 5)
            self.assertNotIn(b"OK", text)
            self.assertNotIn(b"ER", text)
            percents.append(int(text[1:4]))
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(percents[-1], 100)
        delays = [d for d, _ in a.parts]
        self.assertEqual(delays, sorted(delays))
        self.assertAlmostEqual(final[0], 0.3)
        self.assertGreaterEqual(len(final[1]), 5)
        self.assertIn(b"OK", final[1])
        self.assertNotIn(b"ER", final[1])
        self.assertEqual([m.page(k) for k in (0, 1, 15, 16)], [PAGE_A, F_PAGE, F_PAGE, PAGE_A])

    def test_whole_flash_erase(self):
        m = model(erase_ms=0)
        m.set_page(4095, PAGE_A)
        self.assertTrue(m.handle(b"$GPRMCDEL0000-4095*").text().endswith(b"$OK!*"))
        self.assertEqual(m.flash, devsim.blank_flash())

    def test_refused_commands(self):
        for frame in (b"$GPRMCREAD,4096*", b"$GPRMCREAD,12*", b"$GPRMCREAD,-001*",
                      b"$GPRMCWRITE,40960*", b"$GPRMCWRITE,abcd*", b"$GPRMCDEL0010-0005*",
                      b"$GPRMCDEL0000-4096*", b"$GPRMCDEL0000_0001*", b"$GPRMCDEL0-1*",
                      b"$gprmcset*", b"$GPRMCSET,1*", b"$HELLO*", b"$*",
                      b"$" + PAGE_A + b"*"):
            with self.subTest(frame=frame[:24]):
                m = model()
                self.assertEqual(reply(m, frame), b"$ER*")
                self.assertEqual(m.flash, devsim.blank_flash())

    def test_frames_counted_by_kind(self):
        m = model()
        for f in (b"$GPRMCSET*", b"$GPRMCREAD,0000*", b"$GPRMCWRITE,0001*",
                  b"$" + PAGE_A + b"*", b"$GPRMCDEL0001-0001*", b"$X*"):
            m.handle(f)
        self.assertEqual(m.frames, {"handshake": 1, "read": 1, "write_header": 1,
                                    "write_data": 1, "erase": 1, "invalid": 1})


class FaultTest(unittest.TestCase):
    # Frames sent in every case: 1 handshake, 2 write header, 3 data, 4 read, 5 write
    # header, 6 data, 7 read, 8 erase.
    FRAMES = [b"$GPRMCSET*", b"$GPRMCWRITE,0001*", b"$" + PAGE_A + b"*",
              b"$GPRMCREAD,0001*", b"$GPRMCWRITE,0002*", b"$" + PAGE_A + b"*",
              b"$GPRMCREAD,0002*", b"$GPRMCDEL0001-0001*"]

    def run_frames(self, erase_ms=0, **faults):
        m = model(erase_ms=erase_ms, **faults)
        return m, [m.handle(f) for f in self.FRAMES]

    def test_faults_change_only_their_frame(self):
        good = [a.text() for a in self.run_frames()[1]]
        ok_read = b"$OK*," + PAGE_A + b"*"
        self.assertEqual(good, [b"$OK*", b"$OK*", b"$OK*", ok_read, b"$OK*", b"$OK*",
                                ok_read, b"$000*$025*$050*$075*$100*$OK!*"])
        er_padded = b"$ER*" + b"0" * 1026
        erased_read = b"$OK*," + F_PAGE + b"*"
        worn = b"1" if PAGE_A[:1] == b"0" else b"0"
        cases = [
            # (faults, {frame number (from 1): its answer}); the other frames are unchanged
            (dict(drop_reply=[4]), {4: b""}),
            (dict(truncate=[1]), {1: b"$O"}),
            (dict(truncate=[4]), {4: ok_read[:515]}),
            (dict(add_line_end=[4]), {4: ok_read + b"\r\n"}),
            # A refused header leaves the data frame without a header.
            (dict(refuse_header=[2]), {5: b"$ER*", 6: b"$ER*", 7: erased_read}),
            (dict(refuse_data=[2]), {6: b"$ER*", 7: erased_read}),
            (dict(read_error=[2]), {7: er_padded}),
            (dict(read_error_short=[1]), {4: b"$ER*"}),
            # Page 1 is acknowledged but stored with its first character changed.
            (dict(corrupt_page=[1]), {4: b"$OK*," + worn + PAGE_A[1:] + b"*"}),
            # Page 1 is acknowledged and keeps what it held.
            (dict(ignore_write=[1]), {4: erased_read}),
            # The read's page has a NUL (or another code) where a digit should be.
            (dict(bad_read=[2]), {7: b"$OK*," + PAGE_A[:50] + b"\0" + PAGE_A[51:] + b"*"}),
            (dict(bad_read=[1], bad_char=0x61), {4: b"$OK*," + PAGE_A[:50] + b"a" + PAGE_A[51:] + b"*"}),
            # A reply sent twice.
            (dict(duplicate=[3]), {3: b"$OK*$OK*"}),
        ]
        for faults, changed in cases:
            with self.subTest(faults=faults):
                _, answers = self.run_frames(**faults)
                expected = [changed.get(i + 1, g) for i, g in enumerate(good)]
                self.assertEqual([a.text() for a in answers], expected)

    def test_garbage_has_the_length_of_the_reply(self):
        for n in (1, 4, 8):
            with self.subTest(frame=n):
                good = self.run_frames()[1][n - 1].text()
                bad = self.run_frames(garbage=[n])[1][n - 1].text()
                self.assertEqual(len(bad), len(good))
                for word in (b"$OK*", b"OK", b"ER"):
                    self.assertNotIn(word, bad)

    def test_erase_error(self):
        m, answers = self.run_frames(erase_error=True)
        final = answers[7].parts[-1][1]
        self.assertIn(b"ER", final)
        self.assertEqual(m.page(1), PAGE_A)  # nothing erased

    def test_silent_and_hangup(self):
        _, answers = self.run_frames(silent=True)
        self.assertEqual([a.text() for a in answers], [b""] * 8)
        _, answers = self.run_frames(hangup_after=[3])
        self.assertEqual([a.hangup for a in answers], [i == 2 for i in range(8)])
        self.assertEqual(answers[2].text(), b"$OK*")

    def test_hangup_during_and_stray_ok(self):
        progress = [b"$000*", b"$025*", b"$050*", b"$075*", b"$100*"]
        cases = [
            # (faults, frame number (from 1), its replies, whether the line hangs up after)
            (dict(hangup_during=[8]), 8, progress[:3], True),  # halfway through the erase
            (dict(hangup_during=[4]), 4, [], True),  # a single reply: none leaves
            (dict(stray_after=[3]), 3, [b"$OK*", b"$OK*"], False),
            (dict(refuse_header=[1], stray_after=[2]), 2, [b"$ER*", b"$OK*"], False),
            (dict(drop_reply=[1], stray_after=[1]), 1, [b"$OK*"], False),
            (dict(stray_after=[1], hangup_during=[1]), 1, [], True),  # no stray once gone
        ]
        for faults, n, replies, hangup in cases:
            with self.subTest(faults=faults):
                _, answers = self.run_frames(erase_ms=100, **faults)
                self.assertEqual([p for _, p in answers[n - 1].parts], replies)
                self.assertEqual([a.hangup for a in answers],
                                 [hangup and i == n - 1 for i in range(8)])
        # The stray "$OK*" leaves --stray-ms after the frame's last reply.
        _, answers = self.run_frames(erase_ms=100, stray_after=[8], stray_ms=250)
        delays = [d for d, _ in answers[7].parts]
        self.assertAlmostEqual(delays[-1] - delays[-2], 0.25)
        self.assertEqual(answers[7].parts[-1][1], b"$OK*")

    def test_duplicate_and_late_replies(self):
        # (faults, frame number (from 1), its replies with their delays)
        cases = [
            (dict(duplicate=[2], duplicate_ms=30), 2, [(0, b"$OK*"), (0.03, b"$OK*")]),
            (dict(late=[3], late_ms=120), 3, [(0.12, b"$OK*")]),
            # A duplicated acknowledgement of a header, then its data refused late.
            (dict(duplicate=[5], refuse_data=[2], late=[6], late_ms=100), 6, [(0.1, b"$ER*")]),
        ]
        for faults, n, parts in cases:
            with self.subTest(faults=faults):
                _, answers = self.run_frames(**faults)
                self.assertEqual(answers[n - 1].parts, parts)

    def test_split_reply(self):
        # (faults, frame number (from 1), its replies with their delays)
        cases = [
            (dict(split=[1]), 1, [(0, b"$O"), (0.3, b"K*")]),
            (dict(split=[4], split_at=4, split_ms=50), 4,
             [(0, b"$OK*"), (0.05, b"," + PAGE_A + b"*")]),
            (dict(split=[1], split_at=4), 1, [(0, b"$OK*")]),  # nothing left to split off
            (dict(split=[8], erase_ms=100), 8,  # an erase: only its first reply
             [(0, b"$0"), (0.3, b"00*"), (0.025, b"$025*"), (0.05, b"$050*"),
              (0.075, b"$075*"), (0.1, b"$100*"), (0.1, b"$OK!*")]),
        ]
        for faults, n, parts in cases:
            with self.subTest(faults=faults):
                faults = dict(faults)
                _, answers = self.run_frames(erase_ms=faults.pop("erase_ms", 100), **faults)
                self.assertEqual([(round(d, 3), p) for d, p in answers[n - 1].parts], parts)


def devsim_command():
    exe = os.environ.get("DEVSIM")
    return [exe] if exe else [sys.executable, os.path.join(HERE, "devsim.py")]


class Port:
    """The program's side of the terminal."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def read(self, n, timeout=5.0):
        buf = b""
        end = time.monotonic() + timeout
        while len(buf) < n:
            r, _, _ = select.select([self.fd], [], [], max(0, end - time.monotonic()))
            if not r:
                break
            data = os.read(self.fd, 4096)
            if not data:
                break
            buf += data
        return buf

    def ask(self, frame, n):
        os.write(self.fd, frame)
        return self.read(n)

    def close(self):
        os.close(self.fd)


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def start(self, *args):
        p = subprocess.Popen(devsim_command() + list(args), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.addCleanup(self._reap, p)
        line = p.stdout.readline().decode().strip()
        self.assertTrue(line.startswith("/dev/"), line)
        return p, line

    @staticmethod
    def _reap(p):
        if p.poll() is None:
            p.kill()
        p.wait()
        p.stdout.close()
        p.stderr.close()

    def stop(self, p):
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=10), 0)

    def test_session_link_flash_and_stats(self):
        link, flash, stats = self.path("device"), self.path("flash.img"), self.path("s.json")
        log = self.path("frames.log")
        p, tty_path = self.start("--link", link, "--flash", flash, "--stats", stats,
                                 "--log", log)
        self.assertEqual(os.readlink(link), tty_path)
        port = Port(link)
        self.assertEqual(port.ask(b"$GPRMCSET*", 4), b"$OK*")
        self.assertEqual(port.ask(b"$GPRMCWRITE,0000*", 4), b"$OK*")
        self.assertEqual(port.ask(b"$" + PAGE_A + b"*", 4), b"$OK*")
        # Page 0 written: the file holds it already.
        with open(flash, "rb") as f:
            self.assertEqual(f.read(1024), PAGE_A)
        self.assertEqual(port.ask(b"$GPRMCWRITE,2001*", 4), b"$OK*")
        self.assertEqual(port.ask(b"$" + PAGE_A[::-1] + b"*", 4), b"$OK*")
        port.close()
        # Closing and opening the port again is no hang-up for the device.
        port = Port(link)
        self.assertEqual(port.ask(b"$GPRMCSET*", 4), b"$OK*")
        self.assertEqual(port.ask(b"$GPRMCDEL0001-0001*", 30)[-5:], b"$OK!*")
        port.close()
        self.stop(p)
        self.assertFalse(os.path.lexists(link))
        with open(stats) as f:
            s = json.load(f)
        self.assertEqual(s["frames"], {"handshake": 2, "read": 0, "write_header": 2,
                                       "write_data": 2, "erase": 1, "invalid": 0})
        self.assertEqual(s["frames_total"], 7)
        self.assertEqual(s["chars_received"], 10 + 17 + 1026 + 17 + 1026 + 10 + 19)
        self.assertEqual(s["chars_sent"], 4 * 6 + 5 * 6)
        self.assertEqual(s["turnaround_count"], 6)
        for key in ("turnaround_median_us", "turnaround_p99_us"):
            self.assertIsInstance(s[key], int)
        self.assertEqual(os.path.getsize(flash), 4096 * 1024)
        with open(log) as f:
            lines = [line.split(" ", 1)[1].rstrip("\n") for line in f]
        self.assertEqual(lines[:2], ["< $GPRMCSET*", "> $OK*"])
        self.assertEqual(len(lines), 7 + 6 + 6)  # frames, "$OK*" replies, erase replies
        data = [line for line in lines if "(1026 chars)" in line]
        self.assertEqual(len(data), 2)
        self.assertTrue(data[0].startswith("< $0123456789ABCDEF"))

        # A new run starts from the saved flash.
        p, _ = self.start("--link", link, "--flash", flash)
        port = Port(link)
        self.assertEqual(port.ask(b"$GPRMCREAD,2001*", 1030)[5:1029], PAGE_A[::-1])
        self.assertEqual(port.ask(b"$GPRMCREAD,0000*", 1030)[5:1029], PAGE_A)
        port.close()
        self.stop(p)

    def test_stale_link_is_replaced(self):
        link = self.path("device")
        os.symlink("/nonexistent/tty", link)
        p, tty_path = self.start("--link", link)
        self.assertEqual(os.readlink(link), tty_path)
        self.stop(p)
        self.assertFalse(os.path.lexists(link))

    def test_hangup_after(self):
        p, tty_path = self.start("--hangup-after", "2", "--drop-reply", "3")
        port = Port(tty_path)
        self.assertEqual(port.ask(b"$GPRMCSET*", 4), b"$OK*")
        # The reply to the second frame still arrives, then the line is gone.
        self.assertEqual(port.ask(b"$GPRMCSET*", 4), b"$OK*")
        self.assertEqual(p.wait(timeout=10), 0)
        try:
            data = os.read(port.fd, 10)
        except OSError as e:
            self.assertEqual(e.errno, errno.EIO)
        else:
            self.assertEqual(data, b"")
        port.close()

    def test_stray_ok_and_hangup_during(self):
        p, tty_path = self.start("--refuse-header", "1", "--stray-after", "2",
                                 "--stray-ms", "50", "--hangup-during", "3")
        port = Port(tty_path)
        self.assertEqual(port.ask(b"$GPRMCSET*", 4), b"$OK*")
        self.assertEqual(port.ask(b"$GPRMCWRITE,2001*", 8), b"$ER*$OK*")
        # The read answers nothing before the line goes (a single reply has no half).
        os.write(port.fd, b"$GPRMCREAD,0001*")
        try:
            data = port.read(1030)
        except OSError as e:
            self.assertEqual(e.errno, errno.EIO)
        else:
            self.assertEqual(data, b"")
        self.assertEqual(p.wait(timeout=10), 0)
        port.close()

    def test_paced_read_takes_the_line_time(self):
        p, tty_path = self.start("--pace", "96000")
        port = Port(tty_path)
        t = time.monotonic()
        self.assertEqual(len(port.ask(b"$GPRMCREAD,0001*", 1030)), 1030)
        # 16 + 1030 characters of 10 bits at 96000 bit/s: at least 0.109 s.
        self.assertGreaterEqual(time.monotonic() - t, 0.105)
        port.close()
        self.stop(p)

    def test_help_tells_how_to_start(self):
        out = subprocess.run(devsim_command() + ["--help"], capture_output=True, text=True,
                             check=True).stdout
        self.assertIn("sentrel --port", out)
        self.assertIn("--link", out)


if __name__ == "__main__":
    unittest.main()
