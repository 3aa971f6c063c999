"""Closed-form physics through the package: free fall, a pendulum's period,
a box resting on the ground."""

import math

import numpy as np
import pytest

import zarvo

G = 9.81


@pytest.mark.parametrize("step", ["step", "quick_step"])
def test_free_fall_follows_the_integrators_discretisation(step):
    # The steppers update the velocity first, then the position with the new
    # velocity: after n steps of h, v = -g n h and the drop is g h^2 n (n + 1) / 2,
    # which is g t^2 / 2 plus g h t / 2.
    world = zarvo.World(gravity=(0, 0, -G))
    body = zarvo.Body(world, mass=zarvo.Mass.sphere(1000, 0.1), position=(1, 2, 100))
    h, n = 0.01, 150
    for _ in range(n):
        getattr(world, step)(h)
    t = n * h
    drop = 100 - body.position[2]
    assert drop == pytest.approx(G * h * h * n * (n + 1) / 2, rel=1e-12)
    assert drop - G * t * t / 2 == pytest.approx(G * h * t / 2, rel=1e-9)
    np.testing.assert_allclose(body.linear_velocity, (0, 0, -G * t), rtol=1e-12)
    np.testing.assert_array_equal(body.position[:2], (1, 2))
    np.testing.assert_array_equal(body.angular_velocity, (0, 0, 0))


@pytest.mark.parametrize("stepper", ["step", "quick_step"])
def test_pendulum_small_angle_period(stepper):
    # A sphere of radius r hanging at length L below a hinge: a compound
    # pendulum of period 2 pi sqrt(I / (m g L)), I = m L^2 + 2/5 m r^2, for
    # small swings (an amplitude of 0.05 rad lengthens it by 1.6e-4).
    L, r, theta0 = 1.0, 0.05, 0.05
    world = zarvo.World(gravity=(0, 0, -G))
    bob = zarvo.Body(world, mass=zarvo.Mass.sphere(1000, r))
    bob.position = (L * math.sin(theta0), 0, -L * math.cos(theta0))
    hinge = zarvo.HingeJoint(world, bob, None, anchor=(0, 0, 0), axis=(0, 1, 0))
    m = bob.mass.mass
    period = 2 * math.pi * math.sqrt((m * L * L + 0.4 * m * r * r) / (m * G * L))
    h = 0.001
    crossings = []
    prev = bob.position[0]
    t = 0.0
    while len(crossings) < 5:
        getattr(world, stepper)(h)
        t += h
        x = bob.position[0]
        if prev > 0 >= x or prev < 0 <= x:
            crossings.append(t - h * x / (x - prev))
        prev = x
        assert t < 10
    measured = (crossings[4] - crossings[0]) / 2
    assert measured == pytest.approx(period * (1 + theta0**2 / 16), rel=2e-3)
    # The joint holds the bob at its length and the swing stays in its plane.
    assert np.linalg.norm(bob.position) == pytest.approx(L, abs=1e-3)
    assert abs(bob.position[1]) < 1e-9
    assert abs(hinge.angle) < 1.2 * theta0


@pytest.mark.parametrize("stepper", ["quick", "direct"])
def test_resting_box_stays_at_rest(stepper):
    zarvo.set_random_seed(0)
    world = zarvo.World(gravity=(0, 0, -G))
    space = zarvo.SimpleSpace()
    zarvo.Plane(space, normal=(0, 0, 1), offset=0)
    box = zarvo.Body(world, mass=zarvo.Mass.box(1000, (1, 1, 1)), position=(0.25, -0.5, 0.5))
    zarvo.Box(space, lengths=(1, 1, 1), body=box)
    surface = zarvo.ContactParams(mu=0.5, approx1=True)
    contacts = [world.step_frame(space, 1 / 60, contacts=surface, stepper=stepper) for _ in range(240)]
    # Three corner contacts (the most the box-plane collider gives) in most
    # frames, two now and then as the fourth corner rocks; the box sinks by
    # at most a millimetre (the error reduction's steady state) and does not
    # slide, tilt or move by more than a few micrometres.
    assert set(contacts) <= {2, 3} and contacts.count(3) > 200
    assert box.position[2] == pytest.approx(0.5, abs=1e-3)
    np.testing.assert_allclose(box.position[:2], (0.25, -0.5), atol=1e-4)
    np.testing.assert_allclose(box.rotation, np.eye(3), atol=1e-4)
    assert np.linalg.norm(box.linear_velocity) < 1e-2
    assert np.linalg.norm(box.angular_velocity) < 1e-2
