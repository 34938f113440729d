"""The behaviour table (behaviour_table.py) run against both front ends, `wahwah process`
and `python3 -m wahkern process`, and its array rows against wahkern.process.

Run by CTest with PYTHONPATH (the module and this folder), WAHKERN_LIBRARY_DIR (the
build's libraries) and WAHWAH (the tool) set."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

import behaviour_table
import wahkern


class FrontEnd:
    def __init__(self, name, argv, program, marker):
        self.name, self.argv, self.program, self.marker = name, argv, program, marker


FRONT_ENDS = [
    FrontEnd("wahwah", [os.environ["WAHWAH"]], "wahwah", ".wahwah"),
    FrontEnd("python", [sys.executable, "-m", "wahkern"], "wahkern", ".wahkern"),
]


class Result:
    def __init__(self, status, stdout, stderr, max_rss_kb=0, fifo_bytes=b""):
        self.status, self.stdout, self.stderr, self.max_rss_kb, self.fifo_bytes = (status, stdout, stderr, max_rss_kb,
                                                                                   fifo_bytes)

    def first_line(self):
        return self.stderr.decode(errors="replace").split("\n", 1)[0]


def listing(folder):
    """Every name below `folder`, relative, with what it is."""
    names = set()
    for root, dirs, files in os.walk(folder):
        for n in dirs + files:
            path = os.path.join(root, n)
            names.add((os.path.relpath(path, folder), os.lstat(path).st_mode >> 12))
    return names


def wait4(process, timeout):
    """Waits for `process`, returning (status as subprocess has it, peak memory in KiB)."""
    deadline = time.monotonic() + timeout
    while True:
        pid, raw, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            process.returncode = -os.WTERMSIG(raw) if os.WIFSIGNALED(raw) else os.WEXITSTATUS(raw)
            return process.returncode, usage.ru_maxrss
        if time.monotonic() > deadline:
            process.kill()
            process.wait()
            raise AssertionError(f"still running after {timeout} s")
        time.sleep(0.01)


class FifoReader:
    """Drains a FIFO on a thread of its own, open for reading (without blocking) before
    the front end starts, so that neither side waits for the other for good."""

    def __init__(self, path):
        os.mkfifo(path, 0o600)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.data, self.stop = bytearray(), threading.Event()
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        last = False
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except BlockingIOError:
                chunk = None
            if chunk:
                self.data += chunk
                continue
            if last:
                break
            if self.stop.is_set():
                last = True
            time.sleep(0.01)

    def bytes(self):
        self.stop.set()
        self.thread.join()
        os.close(self.fd)
        return bytes(self.data)


# A private /dev (a fresh tmpfs in a mount namespace of the run's own) holding new null
# and full nodes, so that a front end that replaced a device could not touch the
# machine's; afterwards the script says on stdout what the two nodes are.
_PRIVATE_DEV = ('mount -t tmpfs wahkern-test /dev || exit 77\n'
                'mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/full c 1 7 || exit 77\n'
                '"$@"; status=$?\n'
                'stat -c %F /dev/null /dev/full\n'
                'exit $status\n')


def run(front_end, row, folder, reader=None):
    args = front_end.argv + row["args"]
    environment = dict(os.environ)
    if row.get("private_dev"):
        args = ["unshare", "-m", "--propagation", "private", "sh", "-c", _PRIVATE_DEV, "sh"] + args
    process = subprocess.Popen(args, cwd=folder, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    # Pipes drained on threads, so that a chatty run cannot block on a full one.
    said = {}
    drains = [threading.Thread(target=lambda: said.setdefault("out", process.stdout.read())),
              threading.Thread(target=lambda: said.setdefault("err", process.stderr.read()))]
    for t in drains:
        t.start()
    try:
        if row.get("signal"):
            deadline = time.monotonic() + 60
            while not any(front_end.marker in n for n in os.listdir(folder)):
                if time.monotonic() > deadline or process.poll() is not None:
                    raise AssertionError("no temporary file appeared")
                time.sleep(0.01)
            process.send_signal(getattr(signal, row["signal"]))
        status, rss = wait4(process, 300)
    finally:
        if process.returncode is None:
            process.kill()
            wait4(process, 60)
        for t in drains:
            t.join()
        process.stdout.close()
        process.stderr.close()
        fifo_bytes = reader.bytes() if reader else b""
    return Result(status, said["out"], said["err"], rss, fifo_bytes)


def _normalised(line):
    """A first line with the program's names made alike."""
    return re.sub(r"\bwah(wah|kern)\b", "PROGRAM", line)


class BehaviourTable(unittest.TestCase):
    def check_row(self, front_end, row, folder, before, r):
        expected = dict(row)
        expected.update(row.get("differs", {}).get(front_end.name, {}))
        err = r.stderr.decode(errors="replace")
        self.assertNotIn("Traceback", err)
        self.assertEqual(r.status, expected["status"], err)
        leftovers = [n for n, _ in listing(folder) if front_end.marker in n]
        self.assertEqual(leftovers, [], "a temporary file was left behind")
        if expected["status"] < 0:  # ended by a signal
            self.assertIn(expected["says"], err)
            self.assertEqual(listing(folder), before)
        elif expected["status"] != 0:
            lines = err.split("\n")
            self.assertEqual(len(lines), 3, f"one line and the hint, nothing else: {err}")
            self.assertTrue(lines[0].startswith(front_end.program + ": "), err)
            self.assertIn(expected["says"], lines[0])
            self.assertTrue(all(0x20 <= ord(c) < 0x7F for c in lines[0]), f"not one printable line: {lines[0]!r}")
            self.assertIn("--help", lines[1])
            self.assertEqual(listing(folder), before, "a failed run changed the folder")
        elif "says" in expected:
            if expected["says"]:
                self.assertIn(expected["says"], err)
            else:
                self.assertEqual(err, "")
        if row.get("private_dev"):
            self.assertEqual(r.stdout, b"character special file\n" * 2, "a device is no longer a device")
        if expected.get("check"):
            expected["check"](folder, r)

    def test_each_row_in_both_front_ends(self):
        for row in behaviour_table.ROWS:
            if row.get("private_dev") and os.geteuid() != 0:
                continue  # a private /dev needs root
            self.run_row(row)

    def run_row(self, row):
        folders, results = {}, {}
        with tempfile.TemporaryDirectory() as top:
            for front_end in FRONT_ENDS:
                with self.subTest(row=row["name"], front_end=front_end.name):
                    folder = folders[front_end.name] = os.path.join(top, front_end.name)
                    os.mkdir(folder)
                    row["prepare"](folder)
                    reader = FifoReader(os.path.join(folder, row["fifo"])) if row.get("fifo") else None
                    before = listing(folder)
                    if "baseline" in row:
                        baseline = run(front_end, dict(row, args=row["baseline"]), folder)
                        self.assertEqual(baseline.status, 0, baseline.stderr)
                        os.unlink(os.path.join(folder, "out.wav"))
                    r = results[front_end.name] = run(front_end, row, folder, reader)
                    self.check_row(front_end, row, folder, before, r)
                    if "memory_mb" in row:
                        grown = (r.max_rss_kb - baseline.max_rss_kb) / 1024
                        self.assertLessEqual(grown, row["memory_mb"],
                                             f"five minutes took {grown:.1f} MB more than one second")
            if len(results) < 2:
                return
            self.compare(row, folders, results)

    def compare(self, row, folders, results):
        with self.subTest(row=row["name"], front_end="both"):
            differs = row.get("differs", {})
            if row["status"] != 0 and differs.get("same_message", True):
                lines = [_normalised(results[f.name].first_line()) for f in FRONT_ENDS]
                self.assertEqual(lines[0], lines[1], "the front ends word it differently")
            if "same_text" in row:
                texts = [behaviour_table.slurp(folders[f.name], row["same_text"]) for f in FRONT_ENDS]
                self.assertEqual(texts[0].decode(), texts[1].decode())
            if "same_audio" in row:
                (wahwah_format, wahwah_samples), (python_format, python_samples) = [
                    behaviour_table.audio_of(folders[f.name], row["same_audio"]) for f in FRONT_ENDS]
                self.assertEqual(wahwah_format, python_format)
                differ = np.flatnonzero((wahwah_samples != python_samples).any(axis=1))
                self.assertEqual(differ.size, 0, f"the front ends wrote other samples from frame {differ[:1]}")


class ArrayRows(unittest.TestCase):
    def test_each_row(self):
        settings = wahkern.preset("funk")
        for name, signal_in, outcome in behaviour_table.ARRAY_ROWS:
            with self.subTest(name):
                if isinstance(outcome[0], type):
                    with self.assertRaises(outcome[0]) as caught:
                        wahkern.process(settings, signal_in)
                    self.assertIn(outcome[1], str(caught.exception))
                else:
                    out = wahkern.process(settings, signal_in)
                    self.assertEqual(out.shape, outcome)
                    self.assertEqual(out.dtype, np.float32)


if __name__ == "__main__":
    unittest.main()
