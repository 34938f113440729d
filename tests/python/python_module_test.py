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


class PedalAndPresetFiles(unittest.TestCase):
    TAPER = [(0.0, 0.0), (0.5, 0.3), (1.0, 1.0)]

    def test_manual_mode_starts_where_the_pedal_is_unless_from_rest(self):
        settings = wahkern.preset("classic", 48000)
        settings.pedal = 0.8
        block, _ = wahkern.design(settings)
        at_pedal = wahkern.Effect(settings, 1)
        self.assertEqual(at_pedal.control, block.manual_position)
        self.assertEqual(wahkern.Effect(settings, 1, start_from_rest=True).control, 0.0)
        # Standing at its target, the smoother stays there: no glide from the heel.
        at_pedal.process(np.zeros(64, np.float32))
        self.assertEqual(at_pedal.control, block.manual_position)
        for channels, shape in ((1, (4800,)), (2, (4800, 2))):
            with self.subTest(channels=channels):
                dry = np.resize(plucked(4800, 48000, 196.0), shape).astype(np.float32)
                started = wahkern.process(settings, dry)
                resting = wahkern.process(settings, dry, start_from_rest=True)
                self.assertFalse(np.array_equal(started, resting), "the start made no difference")

    def test_the_pedal_is_travel_through_the_taper(self):
        # A taper that puts travel 0.5 at position 0.3 plays as position 0.3 without one,
        # through the array front end, Effect.set_pedal and the command line. (Without
        # the level match, whose gain levels the sound over the whole travel and so
        # depends on the taper.)
        tapered = wahkern.preset("classic", 48000)
        tapered.taper, tapered.pedal, tapered.match_level = self.TAPER, 0.5, 0
        plain = wahkern.preset("classic", 48000)
        plain.pedal, plain.match_level = 0.3, 0
        self.assertEqual(wahkern.taper_position(tapered, 0.5), 0.3)
        dry = plucked(9600, 48000, 196.0)
        self.assertEqual(wahkern.process(tapered, dry).tobytes(), wahkern.process(plain, dry).tobytes())
        moved = wahkern.Effect(tapered, 1)
        first = moved.process(dry[:4800])
        moved.set_pedal(1.0)
        plain_moved = wahkern.Effect(plain, 1)
        plain_first = plain_moved.process(dry[:4800])
        plain_moved.set_pedal(1.0)
        self.assertEqual(first.tobytes(), plain_first.tobytes())
        self.assertEqual(moved.process(dry[4800:]).tobytes(), plain_moved.process(dry[4800:]).tobytes())
        with tempfile.TemporaryDirectory() as folder:
            wahkern.save_preset(tapered, os.path.join(folder, "tapered.json"), "tapered")
            wahkern.save_preset(plain, os.path.join(folder, "plain.json"), "plain")
            soundfile.write(os.path.join(folder, "in.wav"), dry, 48000, subtype="FLOAT")
            for name, options in (("tapered.wav", ["--preset-file", "tapered.json", "--position", "0.5"]),
                                  ("plain.wav", ["--preset-file", "plain.json", "--position", "0.3"])):
                subprocess.run([sys.executable, "-m", "wahkern", "process", "-q", *options, "in.wav", name],
                               cwd=folder, check=True)
            self.assertEqual(samples(os.path.join(folder, "tapered.wav")).tobytes(),
                             samples(os.path.join(folder, "plain.wav")).tobytes())

    def test_preset_files_round_trip_bit_for_bit(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in wahkern.preset_names():
                with self.subTest(name):
                    path = os.path.join(folder, name + ".json")
                    subprocess.run([sys.executable, "-m", "wahkern", "presets", "--save", name, path], check=True,
                                   capture_output=True)
                    read_name, settings = wahkern.load_preset(path)
                    self.assertEqual(read_name, name)
                    self.assertEqual(bytes(settings), bytes(wahkern.preset(name)))
            odd = wahkern.preset("wide", 44100)
            odd.taper, odd.q_low, odd.pedal = self.TAPER, 1 / 3, 0.1 + 0.2
            wahkern.save_preset(odd, os.path.join(folder, "odd.json"), "été \"x\"")
            read_name, settings = wahkern.load_preset(os.path.join(folder, "odd.json"))
            self.assertEqual((read_name, bytes(settings)), ("été \"x\"", bytes(odd)))

    def test_preset_file_refusals_name_the_file_the_key_and_the_value(self):
        head = '{"format": "wahkern-preset", "version": 1, "name": "x", "settings": '
        cases = [
            # (name, text, what the message holds after "FILE: ")
            ("a value out of range", head + '{"q": {"low": 200}}}', "settings.q.low = 200: must be between 0.1 and 100"),
            ("an unknown key", head + '{"wobble": 1}}', "settings.wobble = 1: unknown setting"),
            ("a value of the wrong type", head + '{"low_hz": "450"}}', 'settings.low_hz = "450": must be a number'),
            ("a taper that turns back", head + '{"taper": {"travel": [0, 0.5, 1], "position": [0, 0.6, 0.4]}}}',
             "taper.position[2]"),
            ("a newer version", '{"format": "wahkern-preset", "version": 99, "name": "x", "settings": {}}',
             "version = 99"),
            ("not JSON", "{this is not json", "not JSON"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "bad.json")
            soundfile.write(os.path.join(folder, "in.wav"), plucked(4800, 48000, 220.0), 48000)
            for name, text, says in cases:
                with self.subTest(name):
                    with open(path, "w") as f:
                        f.write(text)
                    with self.assertRaises(wahkern.PresetFileError) as caught:
                        wahkern.load_preset(path)
                    self.assertTrue(str(caught.exception).startswith(path + ": "), str(caught.exception))
                    self.assertIn(says, str(caught.exception))
                    run = subprocess.run([sys.executable, "-m", "wahkern", "process", "--preset-file", "bad.json",
                                          "in.wav", "out.wav"], cwd=folder, capture_output=True, text=True)
                    self.assertEqual(run.returncode, 1)
                    self.assertTrue(run.stderr.startswith("wahkern: --preset-file: bad.json: "), run.stderr)
                    self.assertIn(says, run.stderr.split("\n")[0])
                    self.assertEqual(sorted(os.listdir(folder)), ["bad.json", "in.wav"])

    def test_saving_follows_the_output_rules(self):
        with tempfile.TemporaryDirectory() as folder:
            locked = os.path.join(folder, "locked.json")
            with open(locked, "w") as f:
                f.write("mine")
            os.chmod(locked, 0o444)
            with self.assertRaisesRegex(wahkern.PresetFileError, "it is read-only"):
                wahkern.save_preset(wahkern.preset("funk"), locked, "funk")
            with open(locked) as f:
                self.assertEqual(f.read(), "mine")
            with self.assertRaisesRegex(wahkern.PresetFileError, "it is a directory"):
                wahkern.save_preset(wahkern.preset("funk"), folder, "funk")
            refused = wahkern.preset("funk")
            refused.q_high = 1e9
            with self.assertRaises(wahkern.DesignError):
                wahkern.save_preset(refused, os.path.join(folder, "refused.json"), "refused")
            self.assertEqual(os.listdir(folder), ["locked.json"])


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
