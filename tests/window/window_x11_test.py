#!/usr/bin/env python3
"""The real sentrel window program under Xvfb and a window manager (openbox), as the X server
sees it (xwininfo, xprop):

- at every start, the window's frame is 710 x 567 pixels (the size lock holds however late
  the window manager announces its frame);
- on a 640 x 480 screen the frame's top-left corner, and so the title bar, is on the screen;
- `sentrel FILE` with a file that cannot be used (gone, a folder, a named pipe) opens the
  window with the refusal box, and a named pipe is never opened.

    window_x11_test.py --sentrel PATH --devsim PATH
"""
import os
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
import harness  # noqa: E402

SENTREL = DEVSIM = None
TITLE = "Korvel Alveron Updrift"
OUTER = (710, 567)
WAIT_SECONDS = 60  # a deadline for conditions that come within a second on an idle machine
STARTS = 8


def wait_for(condition, what, seconds=WAIT_SECONDS):
    """Polls condition() until it returns something true; fails naming what after seconds."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class Display:
    """An Xvfb server of the given size with openbox managing it."""

    def __init__(self, width, height, home):
        read_end, write_end = os.pipe()
        self.stdio = harness.QuietStdio(os.path.join(home, "stdio"))
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp"], pass_fds=(write_end,), stdout=self.stdio.discard,
            stderr=self.stdio.discard)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.xvfb.kill()
            self.xvfb.wait()
            self.stdio.close()
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number, QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        # Openbox keeps its settings and session in a home of this test's own.
        self.wm_log = open(os.path.join(home, "openbox.log"), "w")
        self.wm = subprocess.Popen(["openbox"], env=dict(self.env, HOME=home), stdout=self.wm_log,
                                   stderr=subprocess.STDOUT)

        # The window manager is in charge once it names itself on the root window.
        def managing():
            if self.wm.poll() is not None:
                with open(self.wm_log.name) as log:
                    raise AssertionError("openbox ended with status %d: %s" % (self.wm.returncode, log.read()))
            return "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
        try:
            wait_for(managing, "openbox to manage the screen")
        except BaseException:
            self.close()
            raise

    def x(self, *command):
        proc = subprocess.run(list(command), env=self.env, capture_output=True, text=True,
                              timeout=60)
        return proc.stdout

    def windows(self, title):
        """The viewable client windows titled title: (id, width, height, x, y) with x, y the
        client's position on the screen."""
        found = []
        pattern = re.compile(r'^\s*(0x[0-9a-f]+) "' + re.escape(title) +
                             r'": \(.*?\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+?(-?\d+)\+?(-?\d+)\s*$')
        for line in self.x("xwininfo", "-root", "-tree").splitlines():
            m = pattern.match(line)
            if not m:
                continue
            window = m.group(1)
            if "IsViewable" not in self.x("xwininfo", "-id", window):
                continue
            found.append((window, int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5))))
        return found

    def frame(self, window):
        """The window manager's frame around a client window as (left, top, width, height) on
        the screen, or None while the frame is not announced."""
        extents = self.x("xprop", "-id", window[0], "_NET_FRAME_EXTENTS")
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", extents)
        if not m:
            return None
        left, right, top, bottom = (int(v) for v in m.groups())
        _, width, height, x, y = window
        return (x - left, y - top, width + left + right, height + top + bottom)

    def close(self):
        self.wm_log.close()
        for proc in (self.wm, self.xvfb):
            harness.stop_process(proc)
        self.stdio.close()


class WindowUnderX11(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sentrel-x11-")
        self.procs = []
        self.displays = []

    def tearDown(self):
        for proc in self.procs:
            proc.err_file.close()
            harness.stop_process(proc)
        for display in self.displays:
            display.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def display(self, width, height):
        d = Display(width, height, self.tmp)
        self.displays.append(d)
        return d

    def sentrel(self, display, *args):
        env = dict(display.env, HOME=self.tmp, XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
                   TMPDIR=self.tmp)
        err = open(os.path.join(self.tmp, "output-%d" % len(self.procs)), "w")
        proc = subprocess.Popen([SENTREL] + list(args), env=env, stdout=err, stderr=err)
        proc.err_file = err
        self.procs.append(proc)
        return proc

    def main_window(self, display, proc):
        """The main window once it is on screen (the largest window with its title)."""
        def shown():
            if proc.poll() is not None:
                with open(proc.err_file.name) as err:
                    raise AssertionError("sentrel ended with status %d: %s" % (proc.returncode, err.read()))
            windows = display.windows(TITLE)
            return max(windows, key=lambda w: w[1] * w[2]) if windows else None
        return wait_for(shown, "the main window")

    def stop(self, proc):
        proc.terminate()
        proc.wait(timeout=60)

    def test_every_start_has_the_locked_frame_size(self):
        display = self.display(1024, 768)
        missing_port = os.path.join(self.tmp, "no-such-port")
        for start in range(STARTS):
            with self.subTest(start=start):
                proc = self.sentrel(display, "--port", missing_port)
                self.main_window(display, proc)
                seen = []

                def locked():
                    # Read afresh each time: the lock may still be catching up with the frame.
                    frame = display.frame(self.main_window(display, proc))
                    seen.append(frame)
                    return frame is not None and frame[2:] == OUTER
                try:
                    wait_for(locked, "the frame to be %dx%d" % OUTER, seconds=20)
                except AssertionError:
                    self.fail("start %d: frame %s, not %dx%d" % ((start, seen[-1]) + OUTER))
                self.stop(proc)

    def test_title_bar_stays_on_a_small_screen(self):
        display = self.display(640, 480)
        proc = self.sentrel(display, "--port", os.path.join(self.tmp, "no-such-port"))
        seen = []

        def settled():
            # The size lock has taken the frame into account: the window has found its place.
            frame = display.frame(self.main_window(display, proc))
            seen.append(frame)
            return frame if frame is not None and frame[2:] == OUTER else None
        try:
            frame = wait_for(settled, "the frame to be %dx%d" % OUTER, seconds=20)
        except AssertionError:
            self.fail("frame %s, not %dx%d" % ((seen[-1],) + OUTER))
        # The frame is larger than the screen: its top-left part, title bar included, shows.
        self.assertGreaterEqual(frame[0], 0, frame)
        self.assertGreaterEqual(frame[1], 0, frame)
        self.assertLess(frame[1], 480, frame)
        self.stop(proc)

    def test_a_file_that_cannot_be_used_opens_the_window_with_its_refusal(self):
        display = self.display(1024, 768)
        fifo = os.path.join(self.tmp, "points.mdb")
        os.mkfifo(fifo)
        folder = os.path.join(self.tmp, "folder.mdb")
        os.mkdir(folder)
        flash = os.path.join(self.tmp, "flash.img")
        link = os.path.join(self.tmp, "device")
        devsim, _ = harness.start_devsim(DEVSIM, link, flash, [], WAIT_SECONDS)
        try:
            for name in (fifo, folder, os.path.join(self.tmp, "gone.mdb")):
                with self.subTest(file=os.path.basename(name)):
                    proc = self.sentrel(display, "--port", link, name)
                    main = self.main_window(display, proc)

                    def refusal():
                        # The refusal is a box of the window's own title beside the window.
                        boxes = [w for w in display.windows(TITLE) if w[0] != main[0]]
                        return boxes[0] if boxes else None
                    box = wait_for(refusal, "the refusal box")
                    self.assertLess(box[1], main[1])
                    # The named pipe was never opened: a writer finds no reader.
                    if name == fifo:
                        with self.assertRaises(OSError):
                            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                    self.assertIsNone(proc.poll())
                    self.stop(proc)
        finally:
            devsim.terminate()
            devsim.wait(timeout=60)
        # No base record reached the device.
        pages = harness.read_pages(flash) if os.path.exists(flash) else []
        self.assertTrue(all(set(page) <= {"F"} for page in pages[2001:]))


def main():
    global SENTREL, DEVSIM
    (SENTREL, DEVSIM), argv = harness.command_line("sentrel", "devsim")
    for tool in ("Xvfb", "openbox", "xwininfo", "xprop"):
        if shutil.which(tool) is None:
            print("window_x11_test: %s is not installed (scripts/install-deps)" % tool)
            return 1
    unittest.main(argv=argv)


if __name__ == "__main__":
    sys.exit(main())
