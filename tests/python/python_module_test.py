"""The Python module against wahwah: `python3 -m wahkern process` writes what `wahwah
process` writes, sample for sample, for mono and stereo files; refused settings raise
DesignError with the designer's own message.

Run by CTest with PYTHONPATH (the module), WAHKERN_LIBRARY_DIR (the build's libraries)
and WAHWAH (the tool) set."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import soundfile

import wahkern

WAHWAH = os.environ["WAHWAH"]


def plucked(frames, rate, pitch):
    """A decaying note with a few harmonics, loud enough to open an auto wah."""
    t = np.arange(frames) / rate
    tone = sum(np.sin(2 * np.pi * pitch * h * t) / h for h in range(1, 6))
    return (0.5 * tone * np.exp(-3.0 * t)).astype(np.float32)


def samples(path):
    """A file's samples as integers: the stored bits of float files, the PCM values."""
    info = soundfile.info(path)
    if info.subtype == "FLOAT":
        data, _ = soundfile.read(path, dtype="float32", always_2d=True)
        return data.view(np.uint32)
    data, _ = soundfile.read(path, dtype="int32", always_2d=True)
    return data


class RoundTripEqualsWahwah(unittest.TestCase):
    cases = [
        # (name, channels, rate, subtype, options)
        ("mono float, pedal", 1, 44100, "FLOAT", ["--preset", "classic", "--position", "0.7", "--variant", "generic"]),
        ("mono 24-bit, auto", 1, 48000, "PCM_24", ["--preset", "funk", "--variant", "athlon4"]),
        ("stereo 16-bit, auto, loud", 2, 48000, "PCM_16",
         ["--preset", "funk", "--gain", "12", "--detector-mix", "0.3", "--variant", "pentium4"]),
        ("stereo float, overrides", 2, 96000, "FLOAT",
         ["--preset", "wide", "--q", "3,9", "--low-hz", "300", "--variant", "generic_multi_core", "--block-size", "100"]),
    ]

    def test_files(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, channels, rate, subtype, options in self.cases:
                with self.subTest(name):
                    dry = plucked(rate // 2, rate, 196.0)
                    if channels == 2:
                        dry = np.stack([dry, 0.7 * np.roll(dry, 333)], axis=1)
                    source = os.path.join(folder, "in.wav")
                    soundfile.write(source, dry, rate, subtype=subtype)
                    by_tool = os.path.join(folder, "wahwah.wav")
                    by_python = os.path.join(folder, "python.wav")
                    subprocess.run([WAHWAH, "process", "-q", source, by_tool] + options, check=True)
                    subprocess.run([sys.executable, "-m", "wahkern", "process", "-q", source, by_python] + options,
                                   check=True)
                    expected, got = samples(by_tool), samples(by_python)
                    self.assertEqual(got.shape, (rate // 2, channels))
                    self.assertEqual(soundfile.info(by_python).subtype, subtype)
                    self.assertEqual(oct(os.stat(by_python).st_mode & 0o777), oct(os.stat(by_tool).st_mode & 0o777),
                                     "the output's permissions differ from wahwah's")
                    self.assertFalse(np.array_equal(expected, samples(source)), "the effect changed nothing")
                    differ = np.flatnonzero((expected != got).any(axis=1))
                    self.assertEqual(differ.size, 0, f"first differing frame {differ[:1]}")

    def test_array_api_is_the_tool(self):
        with tempfile.TemporaryDirectory() as folder:
            dry = plucked(20000, 44100, 110.0)
            source = os.path.join(folder, "in.wav")
            soundfile.write(source, dry, 44100, subtype="FLOAT")
            by_tool = os.path.join(folder, "wahwah.wav")
            subprocess.run([WAHWAH, "process", "-q", "--preset", "bass", "--variant", "athlon", source, by_tool],
                           check=True)
            wet = wahkern.process(wahkern.preset("bass", 44100), dry, variant="athlon")
            expected, _ = soundfile.read(by_tool, dtype="float32")
            self.assertEqual(wet.tobytes(), expected.tobytes())


class Refusals(unittest.TestCase):
    def test_refused_setting_raises_the_designers_message(self):
        settings = wahkern.preset("classic")
        settings.q_high = 1e9
        with self.assertRaises(wahkern.DesignError) as caught:
            wahkern.design(settings)
        self.assertEqual(str(caught.exception), "q.high = 1000000000: must be between 0.1 and 100")
        with self.assertRaises(wahkern.DesignError):
            wahkern.process(settings, np.zeros(16, np.float32))

    def test_unknown_preset_names_the_known_ones(self):
        with self.assertRaises(wahkern.DesignError) as caught:
            wahkern.preset("cocked")
        self.assertEqual(str(caught.exception), "unknown preset 'cocked' (known: classic, wide, bass, funk)")

    def test_command_reports_the_refusal_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "in.wav")
            soundfile.write(source, plucked(4800, 48000, 220.0), 48000, subtype="FLOAT")
            out = os.path.join(folder, "out.wav")
            run = subprocess.run([sys.executable, "-m", "wahkern", "process", source, out, "--q", "3,1e9"],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn("q.high = 1000000000: must be between 0.1 and 100", run.stderr)
            self.assertEqual(os.listdir(folder), ["in.wav"])

    def test_a_non_finite_burst_resets_the_effect_once_and_it_carries_on(self):
        # As wahwah plays it: the call ends after the burst's last frame, the state is
        # cleared, and what follows is the effect from a fresh start; said once.
        settings = wahkern.preset("funk", 48000)
        dry = plucked(20000, 48000, 196.0)
        first, end = 4800, 4900
        dry[first:end] = np.nan
        with self.assertWarns(wahkern.NonFiniteWarning) as caught:
            wet = wahkern.process(settings, dry)
        self.assertEqual(len(caught.warnings), 1)
        self.assertIn("not finite numbers at 0.100 s", str(caught.warning))
        before = wahkern.process(settings, dry[:first])
        after = wahkern.process(settings, dry[end:])
        self.assertEqual(wet[:first].tobytes(), before.tobytes())
        self.assertEqual(wet[end:].tobytes(), after.tobytes())
        self.assertTrue(np.isfinite(wet[end:]).all())

    def test_version_is_the_projects(self):
        run = subprocess.run([sys.executable, "-m", "wahkern", "--version"], capture_output=True, text=True,
                             check=True)
        self.assertEqual(run.stdout.strip(), "wahkern " + os.environ["WAHKERN_PROJECT_VERSION"])


class Libraries(unittest.TestCase):
    """Libraries come only through the C loader: the designer from the folder named (a
    regular file, or refused before anything waits on it), a variant only through
    wahkern_variant_open, which refuses a file that is not a kernel library."""

    def run_in(self, folder, *options):
        with tempfile.TemporaryDirectory() as work:
            soundfile.write(os.path.join(work, "in.wav"), plucked(4800, 48000, 220.0), 48000)
            environment = dict(os.environ, WAHKERN_LIBRARY_DIR=folder)
            run = subprocess.run([sys.executable, "-m", "wahkern", "process", *options, "in.wav", "out.wav"],
                                 cwd=work, env=environment, capture_output=True, text=True, timeout=60)
            self.assertEqual(os.listdir(work), ["in.wav"])
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertNotIn("Traceback", run.stderr)
        self.assertEqual(run.stderr.count("\n"), 2, run.stderr)
        return run.stderr.split("\n")[0]

    def test_each_bad_library_folder_is_one_line_naming_the_file(self):
        built = os.environ["WAHKERN_LIBRARY_DIR"]
        designer = os.path.join(built, "libwahkern_designer.so.1")
        cases = [
            # (name, how the folder is made, options, what the message holds)
            ("a FIFO where the designer should be", lambda d: os.mkfifo(os.path.join(d, "libwahkern_designer.so.1")),
             [], "libwahkern_designer.so.1' (WAHKERN_LIBRARY_DIR="),
            ("no designer in the folder", lambda d: None, [], "libwahkern_designer.so.1' (WAHKERN_LIBRARY_DIR="),
            ("a variant file that is no kernel library",
             lambda d: (shutil.copy(designer, d), shutil.copy(designer, os.path.join(d, "libwahkern_generic.so.1"))),
             ["--variant", "generic"], "libwahkern_generic.so.1: not a wahkern variant library"),
            ("the variant missing from the folder named (not looked for elsewhere)",
             lambda d: shutil.copy(designer, d), ["--variant", "athlon"], "libwahkern_athlon.so.1"),
        ]
        for name, make, options, says in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                make(folder)
                self.assertIn(says, self.run_in(folder, *options))

    def test_names_with_a_nul_are_refused(self):
        for call in (lambda: wahkern.preset("classic\0junk"),
                     lambda: wahkern.Effect(wahkern.preset("classic"), 1, variant="generic\0junk")):
            with self.assertRaisesRegex(ValueError, "holds a NUL character"):
                call()
        from wahkern.__main__ import main
        self.assertEqual(main(["process", "in.wav\0junk", "out.wav"]), 2)


if __name__ == "__main__":
    unittest.main()
