"""The wheel as a user installs it: `pip install` into a fresh venv (with the system's
site packages, so that numpy and soundfile come from Debian), offline; then one
`python -m wahkern process` call with nothing of the build tree in reach (no
WAHKERN_LIBRARY_DIR, no PYTHONPATH, run from elsewhere) writes what wahwah writes.

    wheel_test.py WHEEL_DIR VERSION WORK_DIR     (WAHWAH names the tool)"""

import glob
import os
import shutil
import subprocess
import sys

import numpy as np
import soundfile


def main(wheel_dir, version, work):
    wheels = glob.glob(os.path.join(wheel_dir, f"wahkern-{version}-*.whl"))
    assert len(wheels) == 1, f"expected one wahkern-{version} wheel in {wheel_dir}, found {wheels}"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    venv = os.path.join(work, "venv")
    clean = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "WAHKERN_LIBRARY_DIR")}
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv], check=True, env=clean)
    python = os.path.join(venv, "bin", "python")
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--no-cache-dir", "--quiet",
                    wheels[0]], check=True, env=clean)

    rate = 44100
    t = np.arange(rate // 2) / rate
    dry = (0.5 * np.sin(2 * np.pi * 196 * t) * np.exp(-3 * t)).astype(np.float32)
    soundfile.write(os.path.join(work, "in.wav"), np.stack([dry, dry[::-1]], axis=1), rate, subtype="PCM_24")
    options = ["--preset", "classic", "--position", "0.6", "--variant", "pentium4"]
    subprocess.run([os.environ["WAHWAH"], "process", "-q", *options, "in.wav", "wahwah.wav"], cwd=work, check=True)
    run = subprocess.run([python, "-m", "wahkern", "process", *options, "in.wav", "wheel.wav"], cwd=work, env=clean,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    where = subprocess.run([python, "-c", "import wahkern, wahkern._native as n; print(wahkern.__file__); "
                            "print(n.library_directory())"], cwd=work, env=clean, capture_output=True, text=True,
                           check=True).stdout.split()
    assert all(w.startswith(venv) for w in where), f"the module and its libraries came from {where}, not the venv"
    expected, _ = soundfile.read(os.path.join(work, "wahwah.wav"), dtype="int32")
    got, _ = soundfile.read(os.path.join(work, "wheel.wav"), dtype="int32")
    assert expected.shape == got.shape == (rate // 2, 2), (expected.shape, got.shape)
    assert np.array_equal(expected, got), "the installed wheel plays other samples than wahwah"
    print(f"{os.path.basename(wheels[0])}: installed in {venv}; {run.stdout.strip()}")


if __name__ == "__main__":
    main(*sys.argv[1:])
