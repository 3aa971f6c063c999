"""Bad arguments and the engine's reports raise zarvo.Error with a message;
the engine's non-fatal messages become warnings."""

import warnings

import numpy as np
import pytest

import zarvo


@pytest.fixture
def scene():
    w = zarvo.World(gravity=(0, 0, -9.81))
    s = zarvo.HashSpace()
    b = zarvo.Body(w, mass=zarvo.Mass.sphere(1000, 0.1))
    g = zarvo.Sphere(s, radius=0.1, body=b)
    return w, s, b, g


def offset_mass():
    m = zarvo.Mass.sphere(1000, 0.1)
    m.translate((0, 0, 1))
    return m


# (what, call(world, space, body, geom), a fragment of the message)
BAD = [
    ("time step zero", lambda w, s, b, g: w.step(0), "time step"),
    ("time step nan", lambda w, s, b, g: w.quick_step(float("nan")), "time step"),
    ("no iterations", lambda w, s, b, g: setattr(w, "quick_step_iterations", 0), "at least 1"),
    ("warm start above 1", lambda w, s, b, g: setattr(w, "quick_step_warm_start", 1.5), "between 0 and 1"),
    ("warm start nan", lambda w, s, b, g: setattr(w, "quick_step_warm_start", float("nan")), "between 0 and 1"),
    ("erp nan", lambda w, s, b, g: setattr(w, "erp", float("nan")), "finite"),
    ("vector too short", lambda w, s, b, g: setattr(b, "position", (1, 2)), "shape (3,)"),
    ("vector of text", lambda w, s, b, g: setattr(b, "linear_velocity", ["a", "b", "c"]), "real numbers"),
    ("complex vector", lambda w, s, b, g: setattr(w, "gravity", np.zeros(3, complex)), "real numbers"),
    ("non-finite position", lambda w, s, b, g: setattr(b, "position", (0, np.inf, 0)), "finite"),
    ("zero quaternion", lambda w, s, b, g: setattr(b, "quaternion", (0, 0, 0, 0)), "zero"),
    ("bad rotation shape", lambda w, s, b, g: setattr(b, "rotation", np.eye(2)), "3x3"),
    ("zero mass", lambda w, s, b, g: setattr(b, "mass", zarvo.Mass()), "mass must be > 0"),
    ("mass off centre", lambda w, s, b, g: setattr(b, "mass", offset_mass()), "centre of mass"),
    ("negative density", lambda w, s, b, g: zarvo.Mass.sphere(-1, 1), "positive"),
    ("bad direction", lambda w, s, b, g: zarvo.Mass.capsule(1, 4, 1, 1), "direction"),
    ("batch shape", lambda w, s, b, g: setattr(w.bodies, "positions", np.zeros((1, 2))), "shape (1, 3)"),
    ("batch rows", lambda w, s, b, g: setattr(w.bodies, "linear_velocities", np.zeros((2, 3))), "shape (1, 3)"),
    ("batch dtype", lambda w, s, b, g: setattr(w.bodies, "positions", np.array([["1", "2", "3"]])), "real"),
    ("batch objects", lambda w, s, b, g: setattr(w.bodies, "positions", np.array([[None] * 3])), "real"),
    ("batch nan", lambda w, s, b, g: setattr(w.bodies, "angular_velocities", np.full((1, 3), np.nan)), "finite"),
    ("batch zero quaternion", lambda w, s, b, g: setattr(w.bodies, "quaternions", np.zeros((1, 4))), "zero"),
    ("zero axis", lambda w, s, b, g: zarvo.HingeJoint(w, b, axis=(0, 0, 0)), "zero"),
    ("self joint", lambda w, s, b, g: zarvo.BallJoint(w, b, b), "itself"),
    ("hinge-2 on one body", lambda w, s, b, g: zarvo.Hinge2Joint(w, b), "two bodies"),
    ("unknown parameter", lambda w, s, b, g: zarvo.HingeJoint(w, b).set_param("stiffness", 1), "unknown"),
    ("parameter axis", lambda w, s, b, g: zarvo.HingeJoint(w, b).get_param("vel", axis=4), "axis"),
    ("no parameters", lambda w, s, b, g: zarvo.NullJoint(w, b).get_param("vel"), "no parameters"),
    ("motor axes", lambda w, s, b, g: setattr(zarvo.AMotorJoint(w, b), "num_axes", 4), "num_axes"),
    ("motor axis index", lambda w, s, b, g: zarvo.LMotorJoint(w, b).set_axis(3, (1, 0, 0)), "index"),
    ("motor rel", lambda w, s, b, g: zarvo.AMotorJoint(w, b).set_axis(0, (1, 0, 0), rel=3), "rel"),
    ("motor mode", lambda w, s, b, g: setattr(zarvo.AMotorJoint(w, b), "mode", 7), "mode"),
    ("negative radius", lambda w, s, b, g: zarvo.Sphere(s, radius=-1), "radius"),
    ("negative lengths", lambda w, s, b, g: zarvo.Box(s, lengths=(1, -1, 1)), "lengths"),
    ("zero normal", lambda w, s, b, g: zarvo.Plane(s, normal=(0, 0, 0)), "zero"),
    ("space argument", lambda w, s, b, g: zarvo.Sphere(g), "space"),
    ("convex polygon", lambda w, s, b, g: zarvo.Convex(s, np.ones((1, 4)), np.zeros((3, 3)), [3, 0, 1, 5]),
     "out of range"),
    ("convex leftovers", lambda w, s, b, g: zarvo.Convex(s, np.ones((1, 4)), np.zeros((3, 3)), [3, 0, 1, 2, 9]),
     "more entries"),
    ("convex short polygon", lambda w, s, b, g: zarvo.Convex(s, np.ones((1, 4)), np.zeros((3, 3)), [2, 0, 1]),
     "at least 3"),
    ("mesh index", lambda w, s, b, g: zarvo.TriMeshData(np.eye(3), [[0, 1, 3]]), "out of range"),
    ("mesh float indices", lambda w, s, b, g: zarvo.TriMeshData(np.eye(3), [[0.0, 1.0, 2.0]]), "integer"),
    ("terrain shape", lambda w, s, b, g: zarvo.HeightfieldData(np.zeros((1, 5)), 1, 1), "at least (2, 2)"),
    ("quadtree depth", lambda w, s, b, g: zarvo.QuadTreeSpace(depth=16), "depth"),
    ("sweep axes", lambda w, s, b, g: zarvo.SweepAndPruneSpace(axis_order=99), "axis_order"),
    ("hash levels", lambda w, s, b, g: setattr(s, "levels", (3, 1)), "min <= max"),
    ("collide a space", lambda w, s, b, g: zarvo.collide(s, g), "collide2"),
    ("no contacts asked", lambda w, s, b, g: zarvo.collide(g, g, 0), "max_contacts"),
    ("frame without a space", lambda w, s, b, g: w.step_frame(g, 0.01), "space"),
    ("frame stepper", lambda w, s, b, g: w.step_frame(s, 0.01, stepper="exact"), "stepper"),
    ("frame contacts", lambda w, s, b, g: w.step_frame(s, 0.01, max_contacts=0), "max_contacts"),
    ("not a body", lambda w, s, b, g: setattr(g, "body", g), "zarvo.Body"),
    ("message mode", lambda w, s, b, g: zarvo.set_message_mode("loud"), "mode"),
    # Checked by the engine itself: its report comes back as the error.
    ("plane on a body", lambda w, s, b, g: setattr(zarvo.Plane(s), "body", b),
     "geom must be placeable in dGeomSetBody()"),
    ("offset without a body", lambda w, s, b, g: setattr(zarvo.Box(s), "offset_position", (1, 0, 0)),
     "geom must be on a body in dGeomSetOffsetPosition()"),
]


@pytest.mark.parametrize("call,text", [(c, t) for _, c, t in BAD], ids=[n for n, _, _ in BAD])
def test_bad_calls_raise(scene, call, text):
    w, s, b, g = scene
    with pytest.raises(zarvo.Error, match=None) as e:
        call(w, s, b, g)
    assert text in str(e.value)
    # Nothing was left half-done: the scene still steps and keeps one body.
    w.step_frame(s, 0.01)
    assert len(w.bodies) == 1 and np.isfinite(b.position).all()


def test_error_is_a_runtime_error():
    assert issubclass(zarvo.Error, RuntimeError)
    assert zarvo.Error.__module__ == "zarvo"


def test_failed_keyword_leaves_nothing_behind(scene):
    w, s, b, g = scene
    with pytest.raises(zarvo.Error):
        zarvo.Body(w, position=(0, 0, 0), mass=zarvo.Mass())
    with pytest.raises(zarvo.Error):
        zarvo.Box(s, body=b, position=(np.nan, 0, 0))
    with pytest.raises(TypeError, match="unexpected keyword argument 'colour'"):
        zarvo.Sphere(s, colour="red")
    assert len(w.bodies) == 1 and len(s) == 1


def test_engine_messages_become_warnings():
    w = zarvo.World()
    piston = zarvo.PistonJoint(w)
    with pytest.warns(zarvo.EngineWarning, match="no body are attached in dJointGetPistonPosition"):
        assert piston.position == 0
    zarvo.set_message_mode("quiet")
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert piston.position == 0
    finally:
        zarvo.set_message_mode("warn")
