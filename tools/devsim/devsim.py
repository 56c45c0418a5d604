#!/usr/bin/env python3
"""devsim: plays the GPS device on a pseudo-terminal, so Sentrel can be tried without one.

The emulated device keeps 4096 flash pages of 1024 hexadecimal characters (erased flash
reads as "F") and answers the device's command frames:

  $GPRMCSET*              -> $OK*
  $GPRMCREAD,NNNN*        -> $OK*,<1024 page characters>*        (1030 characters)
  $GPRMCWRITE,NNNN*       -> $OK*   and the next frame is the page data:
  $<1024 characters>*     -> $OK*   (stored; data of any other length -> $ER*)
  $GPRMCDELaaaa-bbbb*     -> $000* $025* $050* $075* $100* over --erase-ms, then $OK!*
  anything else           -> $ER*   (also for page numbers outside 0000..4095)

The protocol model (DeviceModel, FrameParser) works without a terminal; the terminal and
line pacing live in Emulator.
"""

import argparse
import fcntl
import json
import os
import select
import signal
import struct
import sys
import termios
import time
import tty
from collections import deque

PAGE_COUNT = 4096
PAGE_CHARS = 1024
FLASH_SIZE = PAGE_COUNT * PAGE_CHARS
ERASED = b"F"

OK = b"$OK*"
ER = b"$ER*"
READ_REPLY_LEN = 1030
# A read reply is "$OK*" + READ_OPEN + page + READ_CLOSE.
READ_OPEN = b","
READ_CLOSE = b"*"
ERASE_PROGRESS = (0, 25, 50, 75, 100)
ERASE_DONE = b"$OK!*"
ERASE_FAILED = b"$ER!*"
GARBAGE_PATTERN = b"#%&?~"
MAX_FRAME = 4096  # longest frame kept while waiting for its "*"
SPIN_S = 0.0003  # seconds before a paced write that are waited out on the clock
HANGUP_GRACE = 1.0  # seconds a hang-up waits for the other side to read the replies

KINDS = ("handshake", "read", "write_header", "write_data", "erase", "invalid")


class FrameParser:
    """Splits a byte stream into frames "$...*".

    Bytes outside a frame are dropped. A "$" inside an unfinished frame starts the frame
    anew (the device resynchronises on it); a frame that grows past MAX_FRAME without its
    "*" is dropped.
    """

    def __init__(self):
        self._buf = bytearray()
        self._inside = False
        self.dropped = 0  # bytes thrown away outside frames or in overlong frames

    def feed(self, data):
        """Returns a list of (frame, index) where index is the position in data of the
        frame's closing "*"."""
        frames = []
        for i, b in enumerate(data):
            if b == 0x24:  # "$"
                if self._inside:
                    self.dropped += len(self._buf)
                self._buf = bytearray(b"$")
                self._inside = True
            elif not self._inside:
                self.dropped += 1
            else:
                self._buf.append(b)
                if b == 0x2A:  # "*"
                    frames.append((bytes(self._buf), i))
                    self._buf = bytearray()
                    self._inside = False
                elif len(self._buf) > MAX_FRAME:
                    self.dropped += len(self._buf)
                    self._buf = bytearray()
                    self._inside = False
        return frames


class Faults:
    """Deliberate misbehaviour. Frame numbers count every frame received, from 1; the
    header, data and read numbers count only frames of that kind, from 1."""

    def __init__(self, drop_reply=(), garbage=(), truncate=(), add_line_end=(),
                 refuse_header=(), refuse_data=(), read_error=(), read_error_short=(),
                 erase_error=False, hangup_after=(), silent=False, hangup_during=(),
                 stray_after=(), stray_ms=100, corrupt_page=(), split=(), split_ms=300,
                 split_at=2, ignore_write=(), duplicate=(), duplicate_ms=5, late=(), late_ms=100,
                 bad_read=(), bad_char=0):
        self.drop_reply = set(drop_reply)
        self.garbage = set(garbage)
        self.truncate = set(truncate)
        self.add_line_end = set(add_line_end)
        self.refuse_header = set(refuse_header)
        self.refuse_data = set(refuse_data)
        self.read_error = set(read_error)
        self.read_error_short = set(read_error_short)
        self.erase_error = erase_error
        self.hangup_after = set(hangup_after)
        self.silent = silent
        self.hangup_during = set(hangup_during)
        self.stray_after = set(stray_after)
        self.stray_s = max(0, stray_ms) / 1000.0
        self.corrupt_page = set(corrupt_page)
        self.split = set(split)
        self.split_s = max(0, split_ms) / 1000.0
        self.split_at = max(1, split_at)
        self.ignore_write = set(ignore_write)
        self.duplicate = set(duplicate)
        self.duplicate_s = max(0, duplicate_ms) / 1000.0
        self.late = set(late)
        self.late_s = max(0, late_ms) / 1000.0
        self.bad_read = set(bad_read)
        self.bad_char = bad_char & 0xFF


class Answer:
    """What the device does about one frame: replies to send, each with its delay in
    seconds after the frame has arrived (in order), whether the flash must be saved
    before the first reply leaves, and whether the line hangs up afterwards."""

    def __init__(self, parts=None, save=False, hangup=False):
        self.parts = parts or []
        self.save = save
        self.hangup = hangup

    def text(self):
        return b"".join(data for _, data in self.parts)


def blank_flash():
    return bytearray(ERASED * FLASH_SIZE)


def _page_field(text):
    """Page number of a four-digit field, or None."""
    if len(text) != 4 or not text.isdigit():
        return None
    page = int(text)
    return page if page < PAGE_COUNT else None


class DeviceModel:
    """The device's side of the protocol: frames in, replies out, flash state."""

    def __init__(self, flash=None, faults=None, erase_ms=200):
        self.flash = flash if flash is not None else blank_flash()
        if len(self.flash) != FLASH_SIZE:
            raise ValueError("flash must hold %d characters" % FLASH_SIZE)
        self.faults = faults or Faults()
        self.erase_s = max(0, erase_ms) / 1000.0
        self.pending_write = None  # page named by an acknowledged write header
        self.frame_no = 0
        self.header_no = 0
        self.data_no = 0
        self.read_no = 0
        self.frames = dict.fromkeys(KINDS, 0)

    def page(self, k):
        return bytes(self.flash[k * PAGE_CHARS:(k + 1) * PAGE_CHARS])

    def set_page(self, k, data):
        self.flash[k * PAGE_CHARS:(k + 1) * PAGE_CHARS] = data

    def handle(self, frame):
        """Answers one complete frame (bytes, "$" through "*")."""
        self.frame_no += 1
        kind, answer = self._dispatch(frame)
        self.frames[kind] += 1
        n = self.frame_no
        f = self.faults
        if f.silent or n in f.drop_reply:
            answer.parts = []
        if answer.parts and n in f.garbage:
            answer.parts = [(d, _garbage(len(p))) for d, p in answer.parts]
        if answer.parts and n in f.truncate:
            d, p = answer.parts[-1]
            answer.parts[-1] = (d, p[:len(p) // 2])
        if answer.parts and n in f.add_line_end:
            answer.parts = [(d, p + b"\r\n") for d, p in answer.parts]
        if answer.parts and n in f.split:
            # A reply handed over in two pieces with a pause between them, as an adapter
            # that holds characters back or a device busy mid-reply may do.
            d, p = answer.parts[0]
            if len(p) > f.split_at:
                answer.parts[0:1] = [(d, p[:f.split_at]), (d + f.split_s, p[f.split_at:])]
        if answer.parts and n in f.duplicate:
            # The (last) reply once more, as a device that repeats itself may send it.
            d, p = answer.parts[-1]
            answer.parts.append((d + f.duplicate_s, p))
        if answer.parts and n in f.late:
            answer.parts = [(d + f.late_s, p) for d, p in answer.parts]
        answer.hangup = n in f.hangup_after
        if n in f.hangup_during:
            # The line goes in the middle of the answer: an erase after its 50% progress.
            answer.parts = answer.parts[:len(answer.parts) // 2]
            answer.hangup = True
        if n in f.stray_after and not answer.hangup:
            # An "$OK*" that answers nothing, some time after the frame's last reply.
            last = answer.parts[-1][0] if answer.parts else 0.0
            answer.parts.append((last + f.stray_s, OK))
        return answer

    def _dispatch(self, frame):
        body = frame[1:-1]
        if self.pending_write is not None and not body.startswith(b"GPRMC"):
            page, self.pending_write = self.pending_write, None
            return "write_data", self._data(page, body)
        self.pending_write = None
        if body == b"GPRMCSET":
            return "handshake", Answer([(0, OK)])
        if body.startswith(b"GPRMCREAD,"):
            return "read", self._read(body[10:])
        if body.startswith(b"GPRMCWRITE,"):
            return "write_header", self._header(body[11:])
        if body.startswith(b"GPRMCDEL"):
            return "erase", self._erase(body[8:])
        return "invalid", Answer([(0, ER)])

    def _read(self, field):
        self.read_no += 1
        if self.read_no in self.faults.read_error_short:
            return Answer([(0, ER)])
        if self.read_no in self.faults.read_error:
            return Answer([(0, ER + b"0" * (READ_REPLY_LEN - len(ER)))])
        page = _page_field(field)
        if page is None:
            return Answer([(0, ER)])
        data = self.page(page)
        if self.read_no in self.faults.bad_read:
            # The right length, but one character of the page is no hexadecimal digit.
            data = data[:50] + bytes([self.faults.bad_char]) + data[51:]
        return Answer([(0, OK + READ_OPEN + data + READ_CLOSE)])

    def _header(self, field):
        self.header_no += 1
        page = _page_field(field)
        if page is None or self.header_no in self.faults.refuse_header:
            return Answer([(0, ER)])
        self.pending_write = page
        return Answer([(0, OK)])

    def _data(self, page, body):
        self.data_no += 1
        if len(body) != PAGE_CHARS or self.data_no in self.faults.refuse_data:
            return Answer([(0, ER)])
        if page in self.faults.ignore_write:
            # Acknowledged, and the page keeps what it held.
            return Answer([(0, OK)])
        if page in self.faults.corrupt_page:
            # A worn cell: the page is acknowledged but keeps one character wrong.
            body = (b"1" if body[:1] == b"0" else b"0") + body[1:]
        self.set_page(page, body)
        return Answer([(0, OK)], save=(page == 0))

    def _erase(self, field):
        first = _page_field(field[:4])
        last = _page_field(field[5:])
        if len(field) != 9 or field[4:5] != b"-" or first is None or last is None \
                or first > last:
            return Answer([(0, ER)])
        parts = [(self.erase_s * pct / 100.0, b"$%03d*" % pct) for pct in ERASE_PROGRESS]
        if self.faults.erase_error:
            parts.append((self.erase_s, ERASE_FAILED))
            return Answer(parts)
        self.flash[first * PAGE_CHARS:(last + 1) * PAGE_CHARS] = \
            ERASED * ((last - first + 1) * PAGE_CHARS)
        parts.append((self.erase_s, ERASE_DONE))
        return Answer(parts, save=True)


def _garbage(n):
    reps = n // len(GARBAGE_PATTERN) + 1
    return (GARBAGE_PATTERN * reps)[:n]


def load_flash(path):
    """Flash image from path (page k at offset 1024k); a missing file is erased flash,
    a short one is completed with "F"."""
    flash = blank_flash()
    if path and os.path.exists(path):
        with open(path, "rb") as f:
            data = f.read(FLASH_SIZE + 1)
        if len(data) > FLASH_SIZE:
            raise ValueError("%s is larger than %d bytes" % (path, FLASH_SIZE))
        flash[:len(data)] = data
    return flash


def save_atomic(path, data):
    tmp = "%s.tmp%d" % (path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def percentile(sorted_values, q):
    """Nearest-rank percentile of an ascending list (q in 0..100)."""
    if not sorted_values:
        return None
    rank = max(1, -(-len(sorted_values) * q // 100))
    return sorted_values[int(rank) - 1]


def shorten(frame, keep=24):
    if len(frame) <= 2 * keep + 16:
        return frame.decode("latin-1")
    return "%s...(%d chars)...%s" % (frame[:keep].decode("latin-1"), len(frame),
                                     frame[-8:].decode("latin-1"))


class _Out:
    """One reply (or the hang-up) waiting to leave."""

    def __init__(self, ready_at, data, last=False, hangup=False):
        self.ready_at = ready_at
        self.data = data
        self.whole = data
        self.last = last
        self.hangup = hangup
        self.retry_at = 0.0  # hang-up: next look at the terminal
        self.give_up_at = None  # hang-up: latest moment, set when it is first due
        self.empty_seen = 0  # hang-up: looks in a row that found nothing unread


class Emulator:
    """Runs a DeviceModel on the master side of a pseudo-terminal, with optional line
    pacing, statistics, a frame log and the flash file."""

    def __init__(self, model, pace=0, flash_path=None, stats_path=None, log=None):
        self.model = model
        self.char_s = 10.0 / pace if pace and pace > 0 else 0.0
        self.chunk = max(1, int(pace / 10 * 0.002)) if self.char_s else 0  # ~2 ms a write
        self.flash_path = flash_path
        self.stats_path = stats_path
        self.log = log
        self.parser = FrameParser()
        self.master = None
        self.slave = None
        self.slave_path = None
        self.out = deque()  # _Out items, in the order they leave
        self.wait_room = False
        self.last_write_at = 0.0
        self.rx_line = 0.0  # when the line finishes carrying what has been received
        self.tx_line = 0.0  # when the line finishes carrying what has been written
        self.chars_received = 0
        self.chars_sent = 0
        self.turnarounds = []  # microseconds
        self.reply_done_at = None  # when the last reply's last character was written
        self.hung_up = False
        self.started = time.monotonic()
        self.stop = False

    # --- terminal -------------------------------------------------------------------
    def open(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave, termios.TCSANOW)
        os.set_blocking(self.master, False)
        self.slave_path = os.ttyname(self.slave)
        return self.slave_path

    def _unread(self):
        """Characters waiting in the terminal for the other side to read."""
        try:
            buf = fcntl.ioctl(self.slave, termios.TIOCINQ, b"\0\0\0\0")
            return struct.unpack("i", buf)[0]
        except OSError:
            return 0

    def hangup(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.master = self.slave = None
        self.hung_up = True

    # --- main loop ------------------------------------------------------------------
    def run(self, wakeup_fd=None):
        while not self.stop and self.master is not None:
            self._send_due(time.monotonic())
            if self.master is None:
                break
            timeout = None
            wlist = []
            if self.wait_room:
                wlist = [self.master]
            elif self.out:
                timeout = max(0.0, self._next_due() - time.monotonic())
                if self.char_s:
                    # The last stretch before a paced write is waited out on the clock:
                    # a sleeping wake-up comes up to a tenth of a millisecond late, which
                    # over thousands of replies would be charged to the program's side.
                    timeout = max(0.0, timeout - SPIN_S)
            elif (self.char_s and self.reply_done_at is not None and
                  time.monotonic() - self.reply_done_at < SPIN_S * 2):
                # Right after a reply the next command is near: watching for it on the
                # clock times its arrival without a sleeping wake-up's delay.
                timeout = 0.0
            rlist = [self.master] + ([wakeup_fd] if wakeup_fd is not None else [])
            if timeout == 0.0:
                # Waiting on the clock keeps this processor busy, and the kernel passes the
                # characters written on the other side on in a worker that may be queued
                # here: stepping aside lets it run now instead of when this turn runs out
                # (up to a millisecond, which would be charged to the program's side).
                os.sched_yield()
            try:
                r, w, _ = select.select(rlist, wlist, [], timeout)
            except InterruptedError:
                continue
            if w:
                self.wait_room = False
            if wakeup_fd is not None and wakeup_fd in r:
                try:
                    os.read(wakeup_fd, 512)
                except OSError:
                    pass
            if self.master in r:
                try:
                    data = os.read(self.master, 65536)
                except BlockingIOError:
                    continue
                except OSError:
                    break
                if not data:
                    break
                self._received(data, time.monotonic())

    def _received(self, data, now):
        self.chars_received += len(data)
        if self.reply_done_at is not None and b"$" in data:
            self.turnarounds.append(int((now - self.reply_done_at) * 1e6))
            self.reply_done_at = None
        # The characters arrive one after the other on the line from now on (or from
        # when the line has carried what came before).
        base = max(self.rx_line, now)
        self.rx_line = base + len(data) * self.char_s
        for frame, index in self.parser.feed(data):
            arrived = base + (index + 1) * self.char_s
            self._log("<", frame)
            answer = self.model.handle(frame)
            if answer.save:
                # Before the reply leaves: whoever waits for it may read the file.
                self.save_flash()
                self.save_stats()
            last = len(answer.parts) - 1
            for i, (delay, reply) in enumerate(answer.parts):
                self.out.append(_Out(arrived + delay, reply, last=(i == last)))
            if answer.hangup:
                self.out.append(_Out(arrived, b"", hangup=True))

    def _next_due(self):
        """When the next write to the terminal is due."""
        item = self.out[0]
        start = max(item.ready_at, self.tx_line)
        if item.hangup:
            return max(start, item.retry_at)
        if self.char_s == 0:
            return start
        # A chunk is written once the line would have carried all of it.
        return start + min(self.chunk, len(item.data)) * self.char_s

    def _send_due(self, now):
        while self.out and self.master is not None and not self.wait_room:
            item = self.out[0]
            if self._next_due() > now:
                return
            if item.hangup:
                # A hang-up discards what the other side has not read yet: give it
                # up to HANGUP_GRACE seconds to read the replies first.
                # The kernel passes written characters on with a delay, so the queue
                # must have been seen empty twice, some time after the last write.
                if item.give_up_at is None:
                    item.give_up_at = now + HANGUP_GRACE
                item.empty_seen = item.empty_seen + 1 if self._unread() == 0 else 0
                if now < item.give_up_at and (item.empty_seen < 2 or
                                              now < self.last_write_at + 0.05):
                    item.retry_at = now + 0.005
                    return
                self.out.popleft()
                self._log("!", b"hang-up")
                self.hangup()
                return
            n = len(item.data) if self.char_s == 0 else min(self.chunk, len(item.data))
            written = 0
            if n:
                try:
                    written = os.write(self.master, item.data[:n])
                except BlockingIOError:
                    pass
                except OSError:
                    self.hangup()
                    return
            if self.char_s:
                self.tx_line = max(self.tx_line, item.ready_at) + written * self.char_s
            self.chars_sent += written
            self.last_write_at = now
            item.data = item.data[written:]
            if written < n:
                self.wait_room = True  # the other side does not read: wait for room
                return
            if item.data:
                continue
            self.out.popleft()
            self._log(">", item.whole)
            if item.last:
                self.reply_done_at = time.monotonic()

    def _log(self, direction, frame):
        if self.log:
            self.log.write("%.6f %s %s\n" % (time.monotonic() - self.started, direction,
                                             shorten(frame)))

    # --- files ----------------------------------------------------------------------
    def save_flash(self):
        if self.flash_path:
            save_atomic(self.flash_path, self.model.flash)

    def stats(self):
        t = sorted(self.turnarounds)
        frames = dict(self.model.frames)
        return {
            "chars_received": self.chars_received,
            "chars_sent": self.chars_sent,
            "frames_total": self.model.frame_no,
            "frames": frames,
            "turnaround_count": len(t),
            "turnaround_median_us": percentile(t, 50),
            "turnaround_p99_us": percentile(t, 99),
            "turnaround_max_us": t[-1] if t else None,
            "turnaround_mean_us": (sum(t) // len(t)) if t else None,
            "bytes_dropped": self.parser.dropped,
            "hung_up": self.hung_up,
            "duration_s": round(time.monotonic() - self.started, 6),
        }

    def save_stats(self):
        if self.stats_path:
            save_atomic(self.stats_path, (json.dumps(self.stats(), indent=2) + "\n")
                        .encode())


def make_link(link, target):
    if os.path.lexists(link):
        if not os.path.islink(link):
            raise OSError("%s exists and is not a symbolic link" % link)
    tmp = "%s.tmp%d" % (link, os.getpid())
    os.symlink(target, tmp)
    os.replace(tmp, link)


def remove_link(link, target):
    try:
        if os.path.islink(link) and os.readlink(link) == target:
            os.unlink(link)
    except OSError:
        pass


HELP_EPILOG = """\
Try the program without a device:

  devsim --link /tmp/gps-device --flash /tmp/gps-flash.img --pace 614400 &
  sentrel --port /tmp/gps-device

devsim prints the pseudo-terminal's path (e.g. /dev/pts/5) on its first output line;
--link gives it a fixed name. The flash file keeps the device's content between runs
(it is saved on exit, after each write of page 0 and after each erase). Stop devsim
with Ctrl+C or kill; it saves the flash, writes --stats and removes the link.

Replies: $GPRMCSET* -> $OK*; $GPRMCREAD,NNNN* -> $OK*,<1024 characters>* (1030
characters); $GPRMCWRITE,NNNN* -> $OK*, then the page data frame $<1024 characters>*
-> $OK* (other lengths -> $ER*; a $GPRMC... command instead of data abandons the
write); $GPRMCDELaaaa-bbbb* -> $000* $025* $050* $075* $100* spread over --erase-ms,
then $OK!* ($ER!* with --erase-error); anything else or a page outside 0000..4095
-> $ER*. Fault options count frames from 1 (every frame received); --refuse-header,
--refuse-data and --read-error* count only frames of their kind.
"""


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="devsim",
        description="Emulates the GPS device on a pseudo-terminal so that Sentrel can be "
                    "tried and tested without one.",
        epilog=HELP_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--link", metavar="PATH",
                   help="also make a symbolic link PATH to the terminal (removed at exit)")
    p.add_argument("--flash", metavar="FILE",
                   help="flash image: loaded at start if present, saved at exit, after "
                        "each write of page 0 and after each erase")
    p.add_argument("--pace", metavar="BITRATE", type=int, default=0,
                   help="carry characters at BITRATE bit/s, 10 bits each (0: unpaced)")
    p.add_argument("--erase-ms", metavar="MS", type=int, default=200,
                   help="time an erase takes, progress replies spread over it (200)")
    p.add_argument("--stats", metavar="FILE", help="write statistics as JSON at exit")
    p.add_argument("--log", metavar="FILE", help="log every frame received and sent")
    g = p.add_argument_group("faults (N counts from 1; options may be repeated)")
    rep = dict(action="append", type=int, default=[], metavar="N")
    g.add_argument("--drop-reply", help="do not answer the Nth frame", **rep)
    g.add_argument("--garbage", help="answer the Nth frame with garbage of the reply's "
                                     "length", **rep)
    g.add_argument("--truncate", help="send only the first half of the Nth frame's "
                                      "(last) reply", **rep)
    g.add_argument("--add-line-end", help="append CR LF to the Nth frame's replies", **rep)
    g.add_argument("--refuse-header", help="answer $ER* to the Nth write header", **rep)
    g.add_argument("--refuse-data", help="answer $ER* to the Nth page data frame", **rep)
    g.add_argument("--read-error", help="answer the Nth page read with $ER* padded to "
                                        "1030 characters", **rep)
    g.add_argument("--read-error-short", help="answer the Nth page read with $ER*", **rep)
    g.add_argument("--erase-error", action="store_true",
                   help="erases fail: the final reply is $ER!* and nothing is erased")
    g.add_argument("--hangup-after", help="close the terminal after answering the Nth "
                                          "frame, then exit", **rep)
    g.add_argument("--hangup-during", help="send only the first half of the Nth frame's "
                                           "replies (an erase: up to its 50%% progress), "
                                           "then close the terminal and exit", **rep)
    g.add_argument("--stray-after", help="after answering the Nth frame, send an extra "
                                         "$OK* that answers nothing (--stray-ms later)",
                   **rep)
    g.add_argument("--stray-ms", metavar="MS", type=int, default=100,
                   help="delay of the --stray-after $OK* after the frame's last reply (100)")
    g.add_argument("--corrupt-page", metavar="PAGE", type=int, action="append", default=[],
                   help="store device page PAGE with its first character changed (the "
                        "write is acknowledged; a read returns the changed page)")
    g.add_argument("--split", help="send the Nth frame's (first) reply in two pieces, the "
                                    "second --split-ms later", **rep)
    g.add_argument("--split-ms", metavar="MS", type=int, default=300,
                   help="pause between the two pieces of a --split reply (300)")
    g.add_argument("--split-at", metavar="CHARS", type=int, default=2,
                   help="characters in the first piece of a --split reply (2: $O, then K*)")
    g.add_argument("--ignore-write", metavar="PAGE", type=int, action="append", default=[],
                   help="acknowledge the data of device page PAGE and keep the old page")
    g.add_argument("--duplicate", help="send the Nth frame's (last) reply twice, the second "
                                       "--duplicate-ms later", **rep)
    g.add_argument("--duplicate-ms", metavar="MS", type=int, default=5,
                   help="delay of the --duplicate reply after the first (5)")
    g.add_argument("--late", help="send the Nth frame's replies --late-ms later", **rep)
    g.add_argument("--late-ms", metavar="MS", type=int, default=100,
                   help="delay of the --late replies (100)")
    g.add_argument("--bad-read", help="answer the Nth page read with the right length but "
                                      "character 51 of the page replaced by --bad-char", **rep)
    g.add_argument("--bad-char", metavar="CODE", type=int, default=0,
                   help="the character code of --bad-read (0, a NUL)")
    g.add_argument("--silent", action="store_true", help="never answer anything")
    return p.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    faults = Faults(args.drop_reply, args.garbage, args.truncate, args.add_line_end,
                    args.refuse_header, args.refuse_data, args.read_error,
                    args.read_error_short, args.erase_error, args.hangup_after,
                    args.silent, args.hangup_during, args.stray_after, args.stray_ms,
                    args.corrupt_page, args.split, args.split_ms, args.split_at,
                    args.ignore_write, args.duplicate, args.duplicate_ms, args.late, args.late_ms,
                    args.bad_read, args.bad_char)
    try:
        flash = load_flash(args.flash)
    except (OSError, ValueError) as e:
        print("devsim: %s" % e, file=sys.stderr)
        return 2
    log = open(args.log, "w", buffering=1) if args.log else None
    emu = Emulator(DeviceModel(flash, faults, args.erase_ms), args.pace, args.flash,
                   args.stats, log)

    def on_signal(signum, frame):
        emu.stop = True

    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, on_signal)

    path = emu.open()
    try:
        if args.link:
            try:
                make_link(args.link, path)
            except OSError as e:
                print("devsim: %s" % e, file=sys.stderr)
                return 2
        print(path, flush=True)
        emu.run(wake_r)
    finally:
        if args.link:
            remove_link(args.link, path)
        try:
            emu.save_flash()
        except OSError as e:
            print("devsim: cannot save %s: %s" % (args.flash, e), file=sys.stderr)
        emu.save_stats()
        if not emu.hung_up:
            emu.hangup()
        if log:
            log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
