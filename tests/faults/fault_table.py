#!/usr/bin/env python3
"""The fault table: the real sentrel program on its command line against the device
emulator devsim, one fault on the line per row.

Every row asserts three things:
  1. the run ends: exit status 1 with the failure, or 0 where the fault is harmless by the
     protocol's rules (the reply still reads as the right answer), never a hang or a crash;
     where timing decides how the program sees the fault, the flash decides: exit 0 only
     with the update on the device, exit 1 only with page 0 still claiming the old one;
  2. stderr carries a message that says what happened (or, for a harmless row, the usual
     success message), and says that the device now holds a partial database (or area)
     exactly when the run failed after page data or an erase had gone out;
  3. nothing further that could damage the device: after the disturbed frame the emulator
     received no write header, page data or erase (only a new handshake, or nothing), and
     the flash holds what it should - above all, page 0 never claims records whose pages
     were not all acknowledged.

The frames each run sends (devsim counts every frame received, from 1):
  every command: 1 handshake, 2 page 0 read, 3 page 0 write header, 4 page 0 data,
                 5 page 0 read back
  update (66 records, 2 pages): 6 header 2001, 7 data, 8 header 2002, 9 data,
                                10 page 0 header, 11 page 0 data, 12 page 0 read back
  read-back base (65 records, 2 pages): 6 read 2001, 7 read 2002
  erase user: 6 erase 0001-0015, 7 page 0 header, 8 page 0 data, 9 page 0 read back
Reads are counted by kind too: the page 0 read is read 1 and its read-back read 2, so the
read-back's are 3 and 4; write headers: page 0's of the connection is 1, then 2001 is 2,
2002 is 3, page 0 is 4; page data: the connection's page 0 is 1, 2001 is 2, 2002 is 3,
page 0 is 4 (an erase's page 0 is 2).

Rows run a few at a time: most of a row's time is spent waiting on reply timers (a lost
erase reply costs the full 35 s erase timer, three rows do). The result line
"N faults survived of M" is printed on stdout; the exit status is 0 only if all survived.

usage: fault_table.py --sentrel PATH --devsim PATH [--jobs N] [--only TEXT]
"""
import argparse
import concurrent.futures
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import (PAGE, base_count, number_field, pages_of, read_pages,  # noqa: E402
                     record_file, records, run_headless, start_devsim, stop_process, user_count)

SENTREL = None
DEVSIM = None

FLASH_PAGES = 4096
ERASED_PAGE = "F" * PAGE
RUN_TIMEOUT = 90  # seconds: well past the longest reply timer (35 s); beyond it a run hangs

NOT_CONNECTED = "Your Alveron is not connected. Please check and try again."
NO_REPLY = "device not responding!"
READ_MALFORMED = "read data error,not $OK!"
READ_ERROR = "Flash Read ERROR!"
LINK_LOST = "was lost: "  # "The connection to the device on PORT was lost: why."
DOWNLOAD_FINISHED = "Download finished"
PAGE0_DIFFERS = "device error:page 0 read back is not the page 0 written; the device's page 0 "
DEVICE_ERROR = "device error:"  # a part of the line
# What a failed exchange says, one of these (for the rows that the flash decides).
FAILURES = (NOT_CONNECTED, NO_REPLY, READ_MALFORMED, READ_ERROR, LINK_LOST, DEVICE_ERROR)


def out_of_step(where):
    return "device error:unexpected reply %s, the exchange is out of step" % where

HANDSHAKE = "$GPRMCSET*"

# Page 0 is written last: a failure from these frames on leaves the device partly changed.
FIRST_CHANGE = {"update": 7, "erase": 6, "erase-all": 6}  # the first page data or erase
PARTIAL = {"update": "the device now holds a partial database: run the update again",
           "erase": "the device now holds a partly erased area: run the erase again",
           "erase-all": "the device now holds a partly erased area: run the erase again"}


# ---- records and pages ---------------------------------------------------------------------

TEMPLATE_USER = records(65, start=500)  # pages 1-2 of the prepared flash
TEMPLATE_BASE = records(65)  # pages 2001-2002 of the prepared flash
UPDATE = records(66, start=1000)  # what the update rows write: 2 pages, a new count


# ---- the emulator and the program ----------------------------------------------------------

class Device:
    """One devsim on a pseudo-terminal under a fixed link name, logging every frame."""

    def __init__(self, folder, flash, options, log_name="frames.log"):
        self.link = os.path.join(folder, "gps")
        self.flash = flash
        self.log = os.path.join(folder, log_name)
        self.proc, _ = start_devsim(DEVSIM, self.link, flash,
                                    ["--log", self.log, "--erase-ms", "40"] + list(options), 20,
                                    up=os.path.lexists)

    def stop(self):
        stop_process(self.proc, 10)

    def frames(self):
        """The frames devsim received, in order (page data shortened as devsim logs it)."""
        with open(self.log) as f:
            return [line.rstrip("\n").split(" ", 2)[2] for line in f
                    if line.split(" ", 2)[1:2] == ["<"]]


def run_sentrel(folder, *args):
    """(exit status or None when it hung, stderr)."""
    return run_headless([SENTREL] + list(args), folder, RUN_TIMEOUT)


def damaging(frame):
    """A frame that writes or erases: a write header, page data or an erase."""
    return frame.startswith("$GPRMCWRITE") or frame.startswith("$GPRMCDEL") or \
        not frame.startswith("$GPRMC")


# ---- the table -----------------------------------------------------------------------------

class Row:
    """One fault.

    command: "connect", "update", "read" (read-back base) or "erase" (erase user).
    options: devsim's fault options. frame: the frame whose answer is disturbed; after it
    nothing may be written or erased. status: 1, or 0 for a fault that is harmless by the
    protocol's rules. message: a line of stderr (or a part of one, for LINK_LOST), or a
    tuple of such where the order of two events decides which one is right.
    reached: False where the frame may not reach the device (it went out as the line went).
    flash: what the flash must hold afterwards (see check_flash).
    """

    def __init__(self, name, command, options, frame, status, message, flash, why="",
                 reached=True):
        self.name = name
        self.command = command
        self.options = [str(o) for o in options]
        self.frame = frame
        self.status = status
        self.message = message
        self.flash = flash
        self.why = why
        self.reached = reached  # whether frame must have reached the device


def row(name, command, options, frame, message, flash, status=1, why="", reached=True):
    return Row(name, command, options, frame, status, message, flash, why, reached)


def invariant(name, command, options, frame, why="", reached=True):
    """A row whose outcome the flash decides: exit 0 only with the update on the device
    ("Download finished", "new base"); exit 1 only with page 0 still claiming the old
    database (a failure message, and the partial database said), never anything else."""
    return Row(name, command, options, frame, None, None, "invariant", why, reached)


def harmless(name, command, options, frame, flash, why):
    message = {"connect": "Connection OK", "update": DOWNLOAD_FINISHED,
               "erase": DOWNLOAD_FINISHED, "read": None}[command]
    return Row(name, command, options, frame, 0, message, flash, why)


# Flash expectations:
#   "untouched"  - the flash file is exactly as prepared (nothing was written back)
#   "old claim"  - page 0 still claims the prepared base and user counts
#   "new base"   - the update's pages are in 2001-2002 and page 0 claims its 66 records
#   "user erased"- pages 1-15 are erased and page 0 claims no user records
#   "user kept"  - page 0 still claims the 65 user records (the erase was not confirmed)
#   "all erased" - every page erased, page 0 too (it was not written back)
#   "page 0 only"- page 0 changed, nothing else
ROWS = [
    # The reply to each kind of command dropped: the reply timer ends the chain.
    row("drop: handshake", "connect", ["--drop-reply", 1], 1, NOT_CONNECTED, "untouched"),
    row("drop: page 0 read", "connect", ["--drop-reply", 2], 2, NO_REPLY, "untouched"),
    row("drop: write header", "update", ["--drop-reply", 6], 6, NO_REPLY, "old claim"),
    row("drop: page data", "update", ["--drop-reply", 7], 7, NO_REPLY, "old claim"),
    row("drop: page 0 header", "update", ["--drop-reply", 10], 10, NO_REPLY, "old claim"),
    row("drop: page 0 data", "update", ["--drop-reply", 11], 11, NO_REPLY, "new base",
        why="the device stored page 0 and only its acknowledgement was lost: the program "
            "cannot know, and reports the failure"),
    row("drop: page read", "read", ["--drop-reply", 7], 7, NO_REPLY, "untouched"),
    row("drop: erase", "erase", ["--drop-reply", 6], 6, NO_REPLY, "user kept",
        why="costs the whole 35 s erase timer"),
    # Garbage of the reply's length instead of it.
    row("garbage: handshake", "connect", ["--garbage", 1], 1, NOT_CONNECTED, "untouched"),
    row("garbage: page 0 read", "connect", ["--garbage", 2], 2, READ_MALFORMED, "untouched"),
    row("garbage: write header", "update", ["--garbage", 6], 6, NOT_CONNECTED, "old claim"),
    row("garbage: page data", "update", ["--garbage", 7], 7, NOT_CONNECTED, "old claim"),
    row("garbage: page 0 header", "update", ["--garbage", 10], 10, NOT_CONNECTED, "old claim"),
    row("garbage: page 0 data", "update", ["--garbage", 11], 11, NOT_CONNECTED, "new base",
        why="the device stored page 0; its acknowledgement was garbled"),
    row("garbage: page read", "read", ["--garbage", 7], 7, READ_MALFORMED, "untouched"),
    row("garbage: erase", "erase", ["--garbage", 6], 6, NO_REPLY, "user kept",
        why="garbage holds neither OK nor ER, so it reads as progress until the 35 s "
            "erase timer ends the wait"),
    # The (last) reply cut to half its length: what came goes with the reply timer.
    row("truncated: handshake", "connect", ["--truncate", 1], 1, NOT_CONNECTED, "untouched"),
    row("truncated: page 0 read", "connect", ["--truncate", 2], 2, READ_MALFORMED,
        "untouched"),
    row("truncated: write header", "update", ["--truncate", 6], 6, NOT_CONNECTED,
        "old claim"),
    row("truncated: page data", "update", ["--truncate", 7], 7, NOT_CONNECTED, "old claim"),
    row("truncated: page 0 header", "update", ["--truncate", 10], 10, NOT_CONNECTED,
        "old claim"),
    row("truncated: page 0 data", "update", ["--truncate", 11], 11, NOT_CONNECTED,
        "new base", why="the device stored page 0; its acknowledgement was cut"),
    row("truncated: page read", "read", ["--truncate", 7], 7, READ_MALFORMED, "untouched"),
    row("truncated: erase", "erase", ["--truncate", 6], 6, NO_REPLY, "user kept",
        why="the final $OK!* cut to $O is neither OK nor ER: progress until the 35 s "
            "erase timer ends the wait"),
    # CR LF added to every reply of the frame.
    harmless("line end: handshake", "connect", ["--add-line-end", 1], 1, "untouched-but-0",
             why="the handshake answer still begins $OK*"),
    row("line end: page 0 read", "connect", ["--add-line-end", 2], 2, READ_MALFORMED,
        "untouched", why="a read reply must be exactly 1030 characters; 1032 is malformed"),
    harmless("line end: write header", "update", ["--add-line-end", 6], 6, "new base",
             why="an acknowledgement only has to begin with $OK*"),
    harmless("line end: page data", "update", ["--add-line-end", 7], 7, "new base",
             why="an acknowledgement only has to begin with $OK*"),
    harmless("line end: page 0 header", "update", ["--add-line-end", 10], 10, "new base",
             why="an acknowledgement only has to begin with $OK*"),
    harmless("line end: page 0 data", "update", ["--add-line-end", 11], 11, "new base",
             why="an acknowledgement only has to begin with $OK*"),
    row("line end: page read", "read", ["--add-line-end", 7], 7, READ_MALFORMED, "untouched",
        why="a read reply must be exactly 1030 characters; 1032 is malformed"),
    harmless("line end: erase", "erase", ["--add-line-end", 6], 6, "user erased",
             why="progress still has its digits at characters 2 to 4, and the end still "
                 "contains OK"),
    # The device says no.
    row("$ER* to a page read (padded)", "read", ["--read-error", 3], 6, READ_ERROR,
        "untouched"),
    row("$ER* to a page read (short)", "read", ["--read-error-short", 4], 7, READ_ERROR,
        "untouched"),
    row("refused write header (first page)", "update", ["--refuse-header", 2], 6,
        NOT_CONNECTED, "old claim"),
    row("refused write header (second page)", "update", ["--refuse-header", 3], 8,
        NOT_CONNECTED, "old claim"),
    row("refused page data", "update", ["--refuse-data", 2], 7, NOT_CONNECTED, "old claim"),
    row("refused page 0 header", "update", ["--refuse-header", 4], 10, NOT_CONNECTED,
        "old claim"),
    row("refused page 0 data", "update", ["--refuse-data", 4], 11, NOT_CONNECTED,
        "old claim"),
    # The line goes. After --hangup-after N the program has the good answer to frame N
    # and may send frame N+1 before it sees the line gone: the fault is at N+1.
    row("hang-up mid-write (after a page)", "update", ["--hangup-after", 7], 8, LINK_LOST,
        "old claim", reached=False),
    row("hang-up mid-write (page data unanswered)", "update", ["--hangup-during", 7], 7,
        LINK_LOST, "old claim"),
    row("hang-up mid-read (after a page)", "read", ["--hangup-after", 6], 7, LINK_LOST,
        "untouched", reached=False),
    row("hang-up mid-read (read unanswered)", "read", ["--hangup-during", 7], 7, LINK_LOST,
        "untouched"),
    row("hang-up mid-erase", "erase", ["--hangup-during", 6], 6, LINK_LOST, "user kept",
        why="the line goes after the 50% progress reply"),
    row("port gone and back: connect again", "update", ["--hangup-after", 8], 9, LINK_LOST,
        "old claim", reached=False,
        why="a new devsim on the same link and flash, then connect: exit 0"),
    row("hang-up right after the handshake", "connect", ["--hangup-after", 1], 2,
        (NOT_CONNECTED, LINK_LOST), "untouched", reached=False,
        why="the port answered and vanished: a port where nothing answers when the loss "
            "comes before the handshake check, a lost connection when it comes after"),
    # More chains: the connection's own page 0 write-back, the verify read after an
    # update, the page 0 read and write after an erase.
    row("refused page 0 header (connection)", "connect", ["--refuse-header", 1], 3,
        NOT_CONNECTED, "untouched"),
    row("drop: page 0 data (connection)", "connect", ["--drop-reply", 4], 4, NO_REPLY,
        "untouched", why="costs the 3 s page 0 timer"),
    row("garbage: verify read", "verify-update", ["--garbage", 13], 13, READ_MALFORMED,
        "new base", why="the update itself went through; the read that checks it failed"),
    row("refused page 0 header after an erase", "erase", ["--refuse-header", 2], 7,
        NOT_CONNECTED, "user kept",
        why="the device erased the pages, but page 0 is not rewritten"),
    row("drop: page 0 read after erase all", "erase-all", ["--drop-reply", 7], 7, NO_REPLY,
        "all erased"),
    # An "$OK*" that answers nothing, after the chain has stopped.
    row("stray $OK* 100 ms after a refused header", "update",
        ["--refuse-header", 2, "--stray-after", 6, "--stray-ms", 100], 6, NOT_CONNECTED,
        "old claim"),
    row("stray $OK* 20 ms after a refused header", "update",
        ["--refuse-header", 2, "--stray-after", 6, "--stray-ms", 20], 6, NOT_CONNECTED,
        "old claim"),
    row("stray $OK* 20 ms after a refused page 0 header", "update",
        ["--refuse-header", 4, "--stray-after", 10, "--stray-ms", 20], 10, NOT_CONNECTED,
        "old claim"),
    # An "$OK*" that answers nothing, ahead of the device's refusal: it may be taken for
    # the answer, and the refusal behind it must not be lost. Where the stray lands depends
    # on timing, so these rows hold the program to the invariant, judged by the flash:
    # success only when the device holds the update, else a failure that says so truly.
    invariant("stray $OK* ahead of a refused page data", "update",
              ["--stray-after", 6, "--stray-ms", 20, "--refuse-data", 2], 8, reached=False,
              why="the refusal is found by the flush before the next header, or answers "
                  "that header when it comes after the flush"),
    invariant("stray $OK* ahead of a refused page 0", "update",
              ["--stray-after", 10, "--stray-ms", 20, "--refuse-data", 4], 12, reached=False,
              why="the stray $OK* is taken for page 0's acknowledgement; the refusal behind "
                  "it is found by the flush before page 0 is read back, or answers that read"),
    # A reply handed over in two pieces with a pause (300 ms) between them is one reply.
    harmless("reply in pieces: handshake", "connect", ["--split", 1], 1, "untouched-but-0",
             why="$O, then K* 300 ms later: the check 500 ms after the handshake sees $OK*"),
    harmless("reply in pieces: write header", "update", ["--split", 6], 6, "new base",
             why="fewer characters than the threshold wait for the rest of the reply"),
    harmless("reply in pieces: page 0 data", "update", ["--split", 11], 11, "new base",
             why="fewer characters than the threshold wait for the rest of the reply"),
    harmless("reply in pieces: page read", "read", ["--split", 7, "--split-at", 4], 7,
             "untouched", why="$OK*, then the page 300 ms later: one delivery of 1030"),
    harmless("reply in pieces: erase progress", "erase", ["--split", 6], 6, "user erased",
             why="$0, then 00* and the rest of the erase 300 ms later"),
    # Success only on the device's word: page 0 read back after each write of it, and
    # every read reply judged before it is kept.
    row("page 0 acknowledged, the old one kept", "update", ["--ignore-write", 0], 12,
        PAGE0_DIFFERS + "counts 65 base records, 65 user records and 0 voices", "old claim",
        why="the connection's write-back kept the same page; the update's page 0 is found "
            "missing when it is read back"),
    row("page 0 acknowledged, something else kept", "connect", ["--corrupt-page", 0], 5,
        PAGE0_DIFFERS + "does not describe the areas", "page 0 only",
        why="the connection's own write-back is read back too"),
    row("duplicated $OK* behind page 0's header, page 0 refused late", "update",
        ["--duplicate", 10, "--refuse-data", 4, "--late", 11], 12, READ_ERROR, "old claim",
        why="the duplicate is taken for page 0's acknowledgement; the refusal 100 ms later "
            "answers the read of page 0 in its place"),
    row("duplicated $OK* behind page 0's header, page 0 refused late (erase)", "erase",
        ["--duplicate", 7, "--refuse-data", 2, "--late", 8], 9, READ_ERROR, "user kept"),
    row("page 0 acknowledged, the old one kept (erase)", "erase", ["--ignore-write", 0], 9,
        PAGE0_DIFFERS + "counts 65 base records, 65 user records and 0 voices", "user kept"),
    row("a NUL inside page 0 as read", "connect", ["--bad-read", 1], 2, READ_MALFORMED,
        "untouched", why="a page that is not hexadecimal text is never parsed"),
    row("a NUL inside a read-back page", "read", ["--bad-read", 3], 6, READ_MALFORMED,
        "untouched", why="and no file is saved"),
    row("a lower-case digit inside a read-back page", "read", ["--bad-read", 4, "--bad-char", 97],
        7, READ_MALFORMED, "untouched"),
    row("a NUL inside the verify's read", "verify-update", ["--bad-read", 4], 13, READ_MALFORMED,
        "new base", why="the update itself went through; the read that checks it failed"),
]


# ---- one row -------------------------------------------------------------------------------

def prepare_template(folder):
    """A flash with 65 user records (pages 1-2) and 65 base records (2001-2002)."""
    flash = os.path.join(folder, "template.flash")
    user = os.path.join(folder, "user.txt")
    base = os.path.join(folder, "base.mdb")
    with open(user, "wb") as f:
        f.write(record_file(TEMPLATE_USER))
    with open(base, "wb") as f:
        f.write(record_file(TEMPLATE_BASE))
    dev = Device(folder, flash, [], log_name="template.log")
    try:
        for args in (["upload-user", user], ["update", base]):
            status, err = run_sentrel(folder, "--port", dev.link, *args)
            if status != 0:
                raise RuntimeError("preparing the flash failed: %s\n%s" % (args, err))
    finally:
        dev.stop()
    pages = read_pages(flash)
    assert user_count(pages[0]) == number_field(65) and base_count(pages[0]) == number_field(65)
    return flash


def command_args(r, folder):
    if r.command == "connect":
        return ["connect"]
    if r.command == "update":
        path = os.path.join(folder, "update.mdb")
        with open(path, "wb") as f:
            f.write(record_file(UPDATE))
        return ["update", path]
    if r.command == "read":
        return ["read-back", "base", os.path.join(folder, "base-back.txt")]
    if r.command == "verify-update":
        return ["--verify"] + command_args(Row("", "update", [], 0, 0, None, ""), folder)
    if r.command == "erase-all":
        return ["--yes", "erase", "all"]
    return ["erase", "user"]


def check_flash(r, template, pages, problems):
    page0 = pages[0]
    kind = r.flash
    if kind in ("untouched", "untouched-but-0"):
        # A connection writes page 0 back as it read it; nothing else changes.
        if pages[1:] != template[1:]:
            problems.append("flash pages other than page 0 changed")
        if page0 != template[0]:
            problems.append("page 0 changed")
    elif kind == "page 0 only":
        if pages[1:] != template[1:]:
            problems.append("flash pages other than page 0 changed")
        if page0 == template[0]:
            problems.append("page 0 is as it was")
    elif kind == "old claim":
        if base_count(page0) != number_field(65):
            problems.append("page 0 claims %s base records, not the old 65" % base_count(page0))
        if user_count(page0) != number_field(65):
            problems.append("page 0 lost the user count")
    elif kind == "new base":
        if pages[2001:2003] != pages_of(UPDATE):
            problems.append("pages 2001-2002 are not the update's")
        if base_count(page0) != number_field(len(UPDATE)):
            problems.append("page 0 claims %s base records, not 66" % base_count(page0))
        if user_count(page0) != number_field(65):
            problems.append("page 0 lost the user count")
    elif kind == "user erased":
        if any(p != ERASED_PAGE for p in pages[1:16]):
            problems.append("user pages not erased")
        if user_count(page0) != number_field(0) or base_count(page0) != number_field(65):
            problems.append("page 0 counts wrong after the erase")
    elif kind == "user kept":
        if user_count(page0) != number_field(65):
            problems.append("page 0 claims %s user records after an unconfirmed erase"
                            % user_count(page0))
    elif kind == "all erased":
        if any(p != ERASED_PAGE for p in pages):
            problems.append("not every page is erased")
    else:
        problems.append("unknown flash expectation " + kind)


def run_row(r, template_path, workdir):
    """Runs one row; returns (row, outcome text, list of problems)."""
    folder = tempfile.mkdtemp(prefix="row-", dir=workdir)
    flash = os.path.join(folder, "device.flash")
    shutil.copyfile(template_path, flash)
    template = read_pages(template_path)
    problems = []
    dev = Device(folder, flash, r.options)
    try:
        status, err = run_sentrel(folder, "--port", dev.link, *command_args(r, folder))
    finally:
        dev.stop()
    lines = err.splitlines()
    last = lines[-1] if lines else ""
    last = last.replace(folder, "...")
    outcome = "hung" if status is None else "exit %d, %s" % (status, last[:70])
    if r.status is None:
        # The invariant: what the run reports must be what the device holds.
        decided = 0 if status == 0 else 1
        r = Row(r.name, r.command, r.options, r.frame, decided,
                DOWNLOAD_FINISHED if decided == 0 else FAILURES,
                "new base" if decided == 0 else "old claim", r.why, r.reached)

    # 1. the run ended with the expected status
    if status is None:
        problems.append("the run did not end within %d s" % RUN_TIMEOUT)
    elif status != r.status:
        problems.append("exit status %s, expected %d" % (status, r.status))
    if status is not None and status < 0:
        problems.append("killed by signal %d" % -status)
    # 2. it said what happened
    if r.message is not None:
        wanted = r.message if isinstance(r.message, tuple) else (r.message,)
        found = any(any(m in l for l in lines) if m in (LINK_LOST, DEVICE_ERROR) else m in lines
                    for m in wanted)
        if not found:
            problems.append("no message %s" % " or ".join(repr(m) for m in wanted))
    if r.status == 1:
        # A verify run has finished its write before the read that checks it.
        successes = ["verify data ok!"] if r.command == "verify-update" else \
            [DOWNLOAD_FINISHED, "file save to"]
        for success in successes:
            if any(success in l for l in lines):
                problems.append("reports success: %r" % success)
        if r.command == "read" and os.path.exists(os.path.join(folder, "base-back.txt")):
            problems.append("a read-back file was saved")
    first_change = FIRST_CHANGE.get(r.command)
    expected = PARTIAL[r.command] if r.status == 1 and first_change and \
        r.frame >= first_change else None
    for text in set(PARTIAL.values()):
        if text in lines and text != expected:
            problems.append("says %r though nothing was left partial" % text)
    if expected and expected not in lines:
        problems.append("does not say %r" % expected)
    # 3. nothing further that writes or erases, and the flash as expected
    frames = dev.frames()
    if r.status == 1:
        if len(frames) < r.frame - (0 if r.reached else 1):
            problems.append("only %d frames reached the device, the fault was at %d"
                            % (len(frames), r.frame))
        after = frames[r.frame:]
        if any(f != HANDSHAKE for f in after):
            problems.append("sent after the fault: %s" % ", ".join(f[:24] for f in after))
    check_flash(r, template, read_pages(flash), problems)
    if r.command == "read" and r.status == 0:
        with open(os.path.join(folder, "base-back.txt"), "rb") as f:
            if f.read() != record_file(TEMPLATE_BASE):
                problems.append("the read-back file is wrong")

    if r.name.startswith("port gone and back") and not problems:
        # The same link and flash, a new emulator: connect works again.
        dev2 = Device(folder, flash, [], log_name="again.log")
        try:
            status2, err2 = run_sentrel(folder, "--port", dev2.link, "connect")
        finally:
            dev2.stop()
        outcome += "; connect again: exit %s" % status2
        if status2 != 0 or "Connection OK" not in err2.splitlines():
            problems.append("connect after the port came back: exit %s\n%s" % (status2, err2))
        pages = read_pages(flash)
        if base_count(pages[0]) != number_field(65):
            problems.append("page 0 claims the update after reconnecting")
    if problems:
        problems.append("stderr:\n    " + "\n    ".join(lines[-12:]) +
                        "\n  frames:\n    " + "\n    ".join(frames))
    shutil.rmtree(folder, ignore_errors=True)
    return r, outcome, problems


def main():
    global SENTREL, DEVSIM
    parser = argparse.ArgumentParser()
    parser.add_argument("--sentrel", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--jobs", type=int, default=5,
                        help="rows run at the same time (most of a row is waiting)")
    parser.add_argument("--only", help="run only the rows whose name contains TEXT")
    args = parser.parse_args()
    SENTREL = os.path.abspath(args.sentrel)
    DEVSIM = os.path.abspath(args.devsim)
    rows = [r for r in ROWS if not args.only or args.only in r.name]
    # The rows that wait out the 35 s erase timer start first.
    rows.sort(key=lambda r: 0 if r.command == "erase" and r.message == NO_REPLY else 1)

    workdir = tempfile.mkdtemp(prefix="sentrel-faults-")
    started = time.monotonic()
    try:
        template = prepare_template(workdir)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            results = list(pool.map(lambda r: run_row(r, template, workdir), rows))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    order = {r.name: i for i, r in enumerate(ROWS)}
    results.sort(key=lambda t: order[t[0].name])
    width = max(len(r.name) for r, _, _ in results)
    print("%-*s  %-17s  %s" % (width, "row", "expected", "result"))
    survived = 0
    for r, outcome, problems in results:
        expected = "exit %d" % r.status + (" (harmless)" if r.status == 0 else "")
        if ROWS[order[r.name]].status is None:
            expected = "by the flash"
        verdict = "survived" if not problems else "FAILED"
        survived += not problems
        print("%-*s  %-17s  %s: %s" % (width, r.name, expected, verdict, outcome))
        if r.why:
            print("    (%s)" % r.why)
        for p in problems:
            print("    " + p)
    print("(%.0f s)" % (time.monotonic() - started))
    print("%d faults survived of %d" % (survived, len(results)))
    sys.stdout.flush()
    return 0 if survived == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
