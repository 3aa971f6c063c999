"""The fast frame loop against the C++ scene program: the same scenes, built
and stepped through the package, must end in bit-identical states."""

import os
import re
import subprocess

import pytest

import scenes
import zarvo

STEPS = 60
HASH_PROGRAM = os.environ.get("ZARVO_SCENE_HASH")


@pytest.fixture(scope="module")
def cpp_hashes():
    if not HASH_PROGRAM:
        pytest.skip("the scene hash program is built with the benchmarks (ZARVO_BUILD_BENCH)")
    out = subprocess.run([HASH_PROGRAM, "--steps", str(STEPS)], check=True, capture_output=True,
                         text=True, timeout=300).stdout
    hashes = {}
    for line in out.splitlines():
        # The package has no warm start: those lines are the program's own.
        if re.match(r"\w+\s+iterative warm start ", line):
            continue
        m = re.match(r"(\w+)\s+(iterative|direct)\s+(\d+) steps: ([0-9a-f]{16})$", line)
        assert m, line
        hashes[(m[1], m[2])] = int(m[4], 16)
    assert len(hashes) == 6
    return hashes


@pytest.mark.parametrize("name", ["pile", "pyramid", "chain"])
@pytest.mark.parametrize("stepper", ["quick", "direct"])
def test_fast_loop_matches_the_scene_program(cpp_hashes, name, stepper):
    zarvo.set_random_seed(0)
    # As in the hash program: the direct stepper gets a pyramid of 8 levels.
    scene = scenes.Scene(name, stepper, size=8 if (stepper == "direct" and name == "pyramid") else 0)
    scene.run(STEPS)
    expected = cpp_hashes[(name, "iterative" if stepper == "quick" else "direct")]
    assert scenes.state_hash(scene.bodies) == expected


def test_python_near_callback_matches_the_fast_loop():
    """A host loop written in Python (callback, zarvo.collide, contact joints
    in a group) takes the same steps as step_frame, bit for bit."""

    def run(python_loop):
        zarvo.set_random_seed(0)
        scene = scenes.Scene("pile", "quick", size=3)
        group = zarvo.JointGroup()
        world = scene.world

        def near(g1, g2):
            b1, b2 = g1.body, g2.body
            if b1 is None and b2 is None:
                return
            for c in zarvo.collide(g1, g2, 4):
                zarvo.ContactJoint(world, c, scenes.SURFACE, body1=b1, body2=b2, group=group)

        for _ in range(45):
            if python_loop:
                scene.space.collide(near)
                world.quick_step(scenes.STEP)
                group.empty()
            else:
                scene.run(1)
        return scenes.state_hash(scene.bodies)

    assert run(True) == run(False)
