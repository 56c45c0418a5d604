#!/usr/bin/env python3
"""The simulation kept honest: fault schedules drawn from seeds, run both in the simulation
(transfer_simulation --predict) and as devsim fault options against the real sentrel
program on a paced pseudo-terminal.

Each seed picks a command (connect, update, --verify update, upload-user, read-back base,
erase user) on the fault table's device (65 base and 65 user records; world 0 of the
simulation) and one fault at one exchange, written both as the simulation's schedule and as
devsim's options. For every seed:
  1. the real program's exit status is the one the simulation predicts;
  2. exit 0 only with the data on the device (the flash file), and "Download finished"
     only then; a failure that does not say the device holds a part left every page
     but page 0 as it was;
  3. a read-back file, when saved, holds exactly the device's records.
A seed that breaks one prints both forms of its schedule.

usage: devsim_seeds.py --sentrel PATH --devsim PATH --simulation PATH [--seeds N] [--first S] [--jobs J]
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import (PAGE, base_count, number_field, pages_of, read_pages,  # noqa: E402
                     record_file, records, run_headless, start_devsim, stop_process, user_count)

ARGS = None
RUN_TIMEOUT = 90
ERASED = "F" * PAGE
TEMPLATE_USER = records(65, start=500)
TEMPLATE_BASE = records(65)
UPDATE = records(66, start=1000)
USER = records(65, start=3000)

# The frames after the handshake, by command, as the simulation counts exchanges (from 1).
CONNECTION = ["read0", "head", "data0", "read0"]
COMMANDS = {
    "connect": CONNECTION,
    "update": CONNECTION + ["head", "data2001", "head", "data2002", "head", "data0", "read0"],
    "verify-update": CONNECTION + ["head", "data2001", "head", "data2002", "head", "data0", "read0",
                                   "read", "read", "read0", "read0"],
    "upload-user": CONNECTION + ["head", "data1", "head", "data2", "head", "data0", "read0"],
    "read-base": CONNECTION + ["read", "read", "read0"],
    "erase-user": CONNECTION + ["erase", "head", "data0", "read0"],
}
SIM_OP = {"connect": "connect", "update": "update-records", "verify-update": "update-records-verify",
          "upload-user": "upload-user", "read-base": "read-base", "erase-user": "erase-user"}
REPLY_LENGTH = {"read0": 1030, "read": 1030, "erase": 5}  # the (last) reply; others "$OK*"


def draw(seed):
    """(command, simulation fault text, devsim options) of a seed."""
    rng = random.Random(seed)
    command = rng.choice(sorted(COMMANDS))
    frames = COMMANDS[command]
    x = rng.randrange(1, len(frames) + 1)
    kind = frames[x - 1]
    frame = x + 1  # devsim counts the handshake too
    length = REPLY_LENGTH.get(kind, 4)
    choices = ["hang-up", "stray-after", "duplicate", "late", "pieces"]
    if kind != "erase":  # these would wait out the 35 s erase timer
        choices += ["silence", "short", "long"]
    if kind.startswith("data"):
        choices += ["refuse"]
        # devsim changes every write of its page: page 0 is written by the connection and
        # again by the command. Ignored, the connection's write keeps the same page anyway;
        # changed, it ends the run before the command writes.
        if kind != "data0" or x == len(frames) - 1:
            choices += ["ack-not-keep"]
        if kind != "data0" or x == 3:
            choices += ["keep-other"]
    if kind == "head":
        choices += ["refuse"]
    if kind.startswith("read"):
        choices += ["refuse", "not-hex"]
    fault = rng.choice(choices)

    def nth(kinds):
        return sum(1 for k in frames[:x] if k in kinds or (kinds == "data" and k.startswith("data")))

    if fault == "silence":
        return command, "%d:silence:0" % x, ["--drop-reply", frame]
    if fault == "short":
        return command, "%d:short:%d" % (x, length // 2), ["--truncate", frame]
    if fault == "long":
        return command, "%d:long:0" % x, ["--add-line-end", frame]
    if fault == "hang-up":
        total = 5 * 5 + 5 if kind == "erase" else length
        return command, "%d:hang-up:%d" % (x, total), ["--hangup-after", frame]
    if fault == "stray-after":
        ms = rng.randrange(100, 400)
        return command, "%d:stray-after:%d" % (x, ms), ["--stray-after", frame, "--stray-ms", ms]
    if fault == "duplicate":
        ms = rng.randrange(0, 300)
        return command, "%d:duplicate:%d" % (x, ms), ["--duplicate", frame, "--duplicate-ms", ms]
    if fault == "late":
        ms = rng.randrange(50, 800)
        return command, "%d:late-within:%d" % (x, ms - 1), ["--late", frame, "--late-ms", ms]
    if fault == "pieces":
        at = rng.randrange(1, 4)
        # Not within a tenth of a reply timer (1000 ms): the program's timers may fire that
        # much late, the simulation's never do.
        ms = rng.choice((rng.randrange(0, 900), rng.randrange(1100, 1400)))
        return command, "%d:pieces:%d" % (x, (ms << 8) | (at - 1)), \
            ["--split", frame, "--split-ms", ms, "--split-at", at]
    if fault == "refuse" and kind == "head":
        return command, "%d:refuse:0" % x, ["--refuse-header", nth(("head",))]
    if fault == "refuse" and kind.startswith("data"):
        return command, "%d:refuse:0" % x, ["--refuse-data", nth("data")]
    if fault == "refuse":
        return command, "%d:refuse:0" % x, ["--read-error-short", nth(("read", "read0"))]
    if fault == "not-hex":
        return command, "%d:not-hex:50" % x, ["--bad-read", nth(("read", "read0"))]
    page = int(kind[4:])
    if fault == "ack-not-keep":
        return command, "%d:ack-not-keep:0" % x, ["--ignore-write", page]
    return command, "%d:keep-other:0" % x, ["--corrupt-page", page]


def run(argv, folder):
    return run_headless(argv, folder, RUN_TIMEOUT)


def prepare_template(folder):
    flash = os.path.join(folder, "template.flash")
    user = os.path.join(folder, "user-template.txt")
    base = os.path.join(folder, "base-template.mdb")
    with open(user, "wb") as f:
        f.write(record_file(TEMPLATE_USER))
    with open(base, "wb") as f:
        f.write(record_file(TEMPLATE_BASE))
    link = os.path.join(folder, "template-gps")
    proc, _ = start_devsim(ARGS.devsim, link, flash, [], 20, up=os.path.lexists)
    try:
        for args in (["upload-user", user], ["update", base]):
            status, err = run([ARGS.sentrel, "--port", link] + args, folder)
            if status != 0:
                raise RuntimeError("preparing the flash failed: %s\n%s" % (args, err))
    finally:
        stop_process(proc, 10)
    return flash


def command_line(command, folder):
    if command == "connect":
        return ["connect"]
    if command in ("update", "verify-update"):
        path = os.path.join(folder, "update.mdb")
        with open(path, "wb") as f:
            f.write(record_file(UPDATE))
        return (["--verify"] if command == "verify-update" else []) + ["update", path]
    if command == "upload-user":
        path = os.path.join(folder, "user.txt")
        with open(path, "wb") as f:
            f.write(record_file(USER))
        return ["upload-user", path]
    if command == "read-base":
        return ["read-back", "base", os.path.join(folder, "back.txt")]
    return ["erase", "user"]


def holds_update(pages):
    return pages[2001:2003] == pages_of(UPDATE) and base_count(pages[0]) == number_field(66)


def check_device(command, fault, status, lines, before, after, folder, problems):
    partial = any(l.startswith("the device now holds") for l in lines)
    # Only --verify reads the area's pages back: a page the device acknowledged and did
    # not keep as sent is not known without it (page 0 always is).
    unseen = command != "verify-update" and (":ack-not-keep:" in fault or ":keep-other:" in fault) \
        and COMMANDS[command][int(fault.split(":")[0]) - 1] not in ("data0",)
    if status == 0:
        if command in ("update", "verify-update"):
            if not holds_update(after) and not unseen:
                problems.append("exit 0, but the device does not hold the update")
        elif command == "upload-user":
            if (after[1:3] != pages_of(USER) and not unseen) or user_count(after[0]) != number_field(65):
                problems.append("exit 0, but the device does not hold the user data")
        elif command == "erase-user":
            if any(p != ERASED for p in after[1:16]) or user_count(after[0]) != number_field(0):
                problems.append("exit 0, but the user area is not erased")
        elif command == "read-base":
            with open(os.path.join(folder, "back.txt"), "rb") as f:
                if f.read() != record_file(TEMPLATE_BASE):
                    problems.append("exit 0, but the saved file does not hold the base records")
        if command not in ("update", "verify-update", "upload-user", "erase-user", "read-base", "connect"):
            problems.append("unknown command")
    else:
        if "Download finished" in lines and command != "verify-update":
            problems.append("failed, yet says Download finished")
        if command == "read-base" and os.path.exists(os.path.join(folder, "back.txt")):
            problems.append("failed, yet saved a file")
        # A --verify update whose write was proved holds the update, whatever the verify found.
        proved = command == "verify-update" and base_count(after[0]) == number_field(66)
        if not partial and after[1:] != before[1:] and not proved:
            problems.append("failed without saying the device holds a part, yet pages changed")


def run_seed(seed, template, workdir):
    command, fault, options = draw(seed)
    schedule = "op=%s world=0 faults=%s" % (SIM_OP[command], fault)
    predicted = subprocess.run([ARGS.simulation, "--predict", schedule], capture_output=True, text=True).stdout.strip()
    folder = tempfile.mkdtemp(prefix="seed-%d-" % seed, dir=workdir)
    flash = os.path.join(folder, "device.flash")
    shutil.copyfile(template, flash)
    before = read_pages(flash)
    link = os.path.join(folder, "gps")
    proc, _ = start_devsim(ARGS.devsim, link, flash,
                           ["--pace", "614400", "--erase-ms", "200"] + [str(o) for o in options], 20,
                           up=os.path.lexists)
    try:
        status, err = run([ARGS.sentrel, "--port", link] + command_line(command, folder), folder)
    finally:
        stop_process(proc, 10)
    lines = err.splitlines()
    problems = []
    if status is None:
        problems.append("the run did not end")
    elif status < 0:
        problems.append("killed by signal %d" % -status)
    else:
        if predicted != "exit %d" % status:
            problems.append("exit %d, the simulation predicts %r" % (status, predicted))
        check_device(command, fault, status, lines, before, read_pages(flash), folder, problems)
    if problems:
        problems.append("devsim options: %s\n    stderr:\n      %s" %
                        (" ".join(str(o) for o in options), "\n      ".join(lines[-8:])))
    shutil.rmtree(folder, ignore_errors=True)
    return seed, command, schedule, status, problems


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--sentrel", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--simulation", required=True)
    parser.add_argument("--seeds", type=int, default=240)
    parser.add_argument("--first", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=6, help="runs at the same time (most is waiting)")
    ARGS = parser.parse_args()
    for name in ("sentrel", "devsim", "simulation"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    workdir = tempfile.mkdtemp(prefix="sentrel-seeds-")
    started = time.monotonic()
    failed = 0
    try:
        template = prepare_template(workdir)
        seeds = range(ARGS.first, ARGS.first + ARGS.seeds)
        with concurrent.futures.ThreadPoolExecutor(max_workers=ARGS.jobs) as pool:
            for seed, command, schedule, status, problems in pool.map(
                    lambda s: run_seed(s, template, workdir), seeds):
                if problems:
                    failed += 1
                    print("seed %d (%s, %s): exit %s" % (seed, command, schedule, status))
                    for p in problems:
                        print("    " + p)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("%d seeds run against the real program in %.0f s: %d broke a rule" %
          (ARGS.seeds, time.monotonic() - started, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
