"""The example scripts run, briefly, and report what they should."""

import os
import re
import struct
import subprocess
import sys

import pytest

EXAMPLES = os.environ.get("ZARVO_EXAMPLES_DIR",
                          os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python"))


def run(script, *args):
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *args], capture_output=True,
                          text=True, timeout=120)


def test_pile_prints_its_settling():
    r = run("pile.py", "--size", "4", "--steps", "150")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    # One line a second, then the summary; 16 stacks of 4 boxes stand.
    assert len(lines) == 4
    speeds = [float(re.search(r"largest speed\s+([\d.]+)", line)[1]) for line in lines[:3]]
    assert speeds[-1] < 0.5
    assert lines[-1].startswith("pile: 64 boxes, 150 frames, quick stepper")
    assert lines[-1].endswith("stacks standing 16 of 16")


@pytest.mark.parametrize("extra", [[], ["--direct", "--amplitude", "0.2"]])
def test_pendulum_matches_the_closed_form(extra):
    r = run("pendulum.py", "--swings", "2", *extra)
    assert r.returncode == 0, r.stdout + r.stderr
    m = re.search(r"measured period ([\d.]+) s, closed form ([\d.]+) s", r.stdout)
    assert m and float(m[1]) == pytest.approx(float(m[2]), rel=5e-3)


@pytest.mark.parametrize("fixed", [False, True])
def test_incline_sweep_checks_the_stick_slide_boundary(tmp_path, fixed):
    pytest.importorskip("distributed", reason="the sweep needs Debian's python3-distributed")
    png = tmp_path / "incline.png"
    r = run("incline_sweep.py", "--grid", "5x8", "--workers", "2", "--plot", str(png), "--no-progress",
            *(["--fixed-friction"] if fixed else []))
    m = re.search(r"agree with tan\(angle\) = mu: ([\d.]+) % of 40 sets", r.stdout)
    assert m, r.stdout + r.stderr
    # The friction pyramid follows Coulomb's law; friction bounded by a fixed
    # force of mu newtons lets nearly every box slide, and the script says so.
    if fixed:
        assert r.returncode == 1 and float(m[1]) < 90
    else:
        assert r.returncode == 0 and float(m[1]) == 100.0
        assert float(re.search(r"largest difference ([\d.]+) %", r.stdout)[1]) < 2
    head = png.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (1100, 450)
