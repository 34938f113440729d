"""The Python module against wahwah: `python3 -m wahkern process` writes what `wahwah
process` writes, sample for sample, for mono and stereo files; refused settings raise
DesignError with the designer's own message.

Run by CTest with PYTHONPATH (the module), WAHKERN_LIBRARY_DIR (the build's libraries)
and WAHWAH (the tool) set."""

import os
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

    def test_non_finite_sample_is_refused_with_its_frame(self):
        dry = np.zeros(64, np.float32)
        dry[40] = np.nan
        with self.assertRaisesRegex(ValueError, "frame 40 holds a sample that is not a finite number"):
            wahkern.process(wahkern.preset("funk"), dry)

    def test_version_is_the_projects(self):
        run = subprocess.run([sys.executable, "-m", "wahkern", "--version"], capture_output=True, text=True,
                             check=True)
        self.assertEqual(run.stdout.strip(), "wahkern " + os.environ["WAHKERN_PROJECT_VERSION"])


if __name__ == "__main__":
    unittest.main()
