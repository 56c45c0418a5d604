#!/usr/bin/env python3
"""The scripts a newcomer runs first.

- scripts/test on a made-up repository whose three runs are small ctest projects with
  tests that pass, fail and skip: ctest's closing lines, each skip with its reason, each
  failure's whole output, one line over the three runs, and the exit status.
- scripts/install-deps with stand-ins for dpkg-query, apt-get and sudo on the PATH: it waits
  while another apt holds the package lock instead of failing at once.
- scripts/demo --headless on this build: it builds what it runs and reaches the emulated
  update, which reads back equal to the sample.

usage: scripts_test.py --source DIR --build DIR [unittest options]
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

SOURCE = None
BUILD = None


def write(path, text, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


# A ctest project: each test a shell command; "skip" tests end with 77, "gskip" ones print
# what a GTEST_SKIP prints.
def project(folder, tests):
    lines = ["cmake_minimum_required(VERSION 3.20)", "project(p NONE)", "enable_testing()"]
    for name, kind, text in tests:
        if kind == "pass":
            lines.append('add_test(NAME %s COMMAND sh -c "echo %s")' % (name, text))
        elif kind == "fail":
            lines.append('add_test(NAME %s COMMAND sh -c "printf \'%s\\\\n\'; exit 1")' % (name, text))
        elif kind == "skip":
            lines.append('add_test(NAME %s COMMAND sh -c "echo \'skipped: %s\'; exit 77")' % (name, text))
            lines.append("set_tests_properties(%s PROPERTIES SKIP_RETURN_CODE 77)" % name)
        elif kind == "gskip":
            lines.append('add_test(NAME %s COMMAND sh -c "printf \'t.cpp:9: Skipped\\\\n%s\\\\n\\\\n'
                         '[  SKIPPED ] T.t\\\\n\'")' % (name, text))
            lines.append('set_tests_properties(%s PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED")'
                         % name)
    write(os.path.join(folder, "CMakeLists.txt"), "\n".join(lines) + "\n")


class ScriptsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sentrel-scripts-test-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class TestSummary(ScriptsTest):
    """scripts/test over three made-up runs."""

    def repository(self, normal, windows, sanitizers):
        repo = os.path.join(self.folder, "repo")
        for name in ("test", "ctest-summary"):
            os.makedirs(os.path.join(repo, "scripts"), exist_ok=True)
            shutil.copy(os.path.join(SOURCE, "scripts", name), os.path.join(repo, "scripts", name))
        write(os.path.join(repo, "scripts", "install-deps"), "#!/bin/sh\nexit 0\n", True)
        runs = {"build": normal, "build-win": windows, "build-asan": sanitizers}
        for build, tests in runs.items():
            project(os.path.join(repo, "p-" + build), tests)
        configure = 'cmake -S p-{0} -B {0} -G Ninja >configure-{0}.out'
        write(os.path.join(repo, "scripts", "build"),
              "#!/bin/sh\nset -e\ncd \"$(dirname \"$0\")/..\"\n" + configure.format("build") + "\n", True)
        for script, build in (("test-windows", "build-win"), ("test-sanitizers", "build-asan")):
            write(os.path.join(repo, "scripts", script),
                  "#!/bin/sh\ncd \"$(dirname \"$0\")/..\"\n" + configure.format(build) +
                  "\nctest --test-dir %s --output-on-failure\n" % build, True)
        return repo

    def run_test_script(self, repo):
        env = dict(os.environ)
        env.pop("TEST_LOG_DIR", None)
        return subprocess.run([os.path.join(repo, "scripts", "test")], capture_output=True, text=True,
                              env=env, timeout=300)

    def test_one_line_over_the_three_runs(self):
        repo = self.repository(
            [("a", "pass", "fine"), ("b", "pass", "fine")],
            [("c", "pass", "fine"), ("d", "fail", "expected 3 got 4\\\\nsecond line of the failure")],
            [("e", "pass", "fine"), ("f", "skip", "no widget here"), ("g", "gskip", "root may open any port")])
        proc = self.run_test_script(repo)
        out = proc.stdout
        self.assertEqual(proc.returncode, 1, out + proc.stderr)
        self.assertEqual(out.splitlines()[-1], "total: 4 passed, 1 failed, 2 skipped")
        # ctest's own closing lines, for every run.
        for line in ("100% tests passed, 0 tests failed out of 2", "50% tests passed, 1 tests failed out of 2",
                     "100% tests passed, 0 tests failed out of 3"):
            self.assertIn(line, out.splitlines())
        self.assertIn("skipped: f: no widget here", out.splitlines())
        self.assertIn("skipped: g: root may open any port", out.splitlines())
        # The failure in full; the whole logs in files.
        self.assertIn("expected 3 got 4\nsecond line of the failure", out)
        for name in ("normal", "windows", "sanitizers"):
            self.assertTrue(os.path.isfile(os.path.join(repo, "build", "test-logs", name + ".log")))
        self.assertNotIn("fine", out)  # what passed stays in the logs

    def test_nothing_failed_exits_0_and_a_failed_build_counts(self):
        repo = self.repository([("a", "pass", "fine")], [("b", "pass", "fine")], [("c", "pass", "fine")])
        proc = self.run_test_script(repo)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(proc.stdout.splitlines()[-1], "total: 3 passed, 0 failed")
        # A run that never reaches its tests is a failure, with the end of its log.
        write(os.path.join(repo, "scripts", "test-windows"),
              "#!/bin/sh\necho 'cross compiler: error: no such file'\nexit 2\n", True)
        proc = self.run_test_script(repo)
        self.assertEqual(proc.returncode, 1, proc.stdout)
        self.assertIn("cross compiler: error: no such file", proc.stdout)
        self.assertEqual(proc.stdout.splitlines()[-1], "total: 2 passed, 1 failed")


class InstallDeps(ScriptsTest):
    """scripts/install-deps with stand-ins: nothing of the machine's packages is touched."""

    def stand_ins(self, lock_held_for):
        bin_dir = os.path.join(self.folder, "bin")
        calls = os.path.join(self.folder, "calls")
        write(os.path.join(bin_dir, "dpkg-query"), "#!/bin/sh\nexit 1\n", True)  # nothing installed
        write(os.path.join(bin_dir, "sudo"), '#!/bin/sh\nexec "$@"\n', True)
        # apt-get: the lock is held for its first lock_held_for calls.
        write(os.path.join(bin_dir, "apt-get"),
              '#!/bin/sh\necho "$*" >>"%s"\n'
              'n=$(wc -l <"%s")\n'
              'if [ "$n" -le %d ]; then\n'
              '  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2\n'
              '  exit 100\nfi\nexit 0\n' % (calls, calls, lock_held_for), True)
        return bin_dir, calls

    def run_install_deps(self, bin_dir, wait):
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], APT_LOCK_WAIT=str(wait),
                   APT_LOCK_RETRY_S="0")
        return subprocess.run([os.path.join(SOURCE, "scripts", "install-deps")], capture_output=True,
                              text=True, env=env, timeout=120)

    def calls(self, path):
        with open(path) as f:
            return f.read().splitlines()

    def test_waits_while_another_apt_holds_the_lock(self):
        bin_dir, calls = self.stand_ins(lock_held_for=2)
        proc = self.run_install_deps(bin_dir, wait=120)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("another apt holds the package lock; waiting", proc.stdout)
        made = self.calls(calls)
        self.assertEqual([c.split()[2] for c in made], ["update", "update", "update", "install"])
        # apt itself waits for the lock too.
        self.assertTrue(all(c.startswith("-o DPkg::Lock::Timeout=120 ") for c in made), made)

    def test_gives_up_once_the_wait_is_over(self):
        bin_dir, calls = self.stand_ins(lock_held_for=1000)
        proc = self.run_install_deps(bin_dir, wait=0)
        self.assertEqual(proc.returncode, 100, proc.stdout + proc.stderr)
        self.assertEqual(len(self.calls(calls)), 1)


class Demo(ScriptsTest):
    def test_demo_without_a_display_updates_the_emulated_device(self):
        env = dict(os.environ, BUILD_DIR=BUILD)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env["TMPDIR"] = self.folder
        empty = os.path.join(self.folder, "empty-input")
        open(empty, "wb").close()
        with open(empty, "rb") as stdin:
            proc = subprocess.run([os.path.join(SOURCE, "scripts", "demo"), "--headless"], cwd=self.folder,
                                  stdin=stdin, capture_output=True, text=True, env=env, timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("Read back from the device: identical to examples/sample.mdb.", proc.stdout)
        # Only the programs and the emulator were asked of the build.
        self.assertNotRegex(proc.stdout, r"Linking CXX executable \S*_tests?\b")


def main():
    global SOURCE, BUILD
    (SOURCE, BUILD), argv = harness.command_line("source", "build")
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
