#!/usr/bin/env python3
"""A pendulum on a hinge; its measured period against the closed form.

A sphere of radius r hangs at length L below a hinge and swings with a small
amplitude. Its period is that of a compound pendulum, 2 pi sqrt(I / (m g L))
with I = m L^2 + (2/5) m r^2, lengthened by the factor 1 + theta0^2 / 16 of
the amplitude theta0. Exits with 1 when the two differ by more than 0.5 %.

    PYTHONPATH=<build>/python /usr/bin/python3 examples/python/pendulum.py
        [--length L] [--amplitude RAD] [--swings N] [--direct]
"""

import argparse
import math
import sys

import zarvo


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--length", type=float, default=1.0, help="pendulum length in m")
    ap.add_argument("--radius", type=float, default=0.05, help="radius of the bob in m")
    ap.add_argument("--amplitude", type=float, default=0.05, help="starting angle in rad")
    ap.add_argument("--swings", type=int, default=5, help="full periods to measure")
    ap.add_argument("--dt", type=float, default=0.001, help="time step in s")
    ap.add_argument("--direct", action="store_true", help="use the direct stepper")
    args = ap.parse_args()

    g = 9.81
    L, r, a = args.length, args.radius, args.amplitude
    world = zarvo.World(gravity=(0, 0, -g))
    bob = zarvo.Body(world, mass=zarvo.Mass.sphere(1000, r),
                     position=(L * math.sin(a), 0, -L * math.cos(a)))
    zarvo.HingeJoint(world, bob, None, anchor=(0, 0, 0), axis=(0, 1, 0))
    step = world.step if args.direct else world.quick_step

    # Times the bob passes the vertical, interpolated between steps.
    crossings, t, prev = [], 0.0, bob.position[0]
    while len(crossings) < 2 * args.swings + 1:
        step(args.dt)
        t += args.dt
        x = bob.position[0]
        if (prev > 0) != (x > 0):
            crossings.append(t - args.dt * x / (x - prev))
        prev = x
    measured = (crossings[-1] - crossings[0]) / args.swings

    m = bob.mass.mass
    closed = 2 * math.pi * math.sqrt((m * L * L + 0.4 * m * r * r) / (m * g * L)) * (1 + a * a / 16)
    error = measured / closed - 1
    print(f"pendulum of {L} m, bob radius {r} m, amplitude {a} rad, {args.swings} swings:")
    print(f"  measured period {measured:.5f} s, closed form {closed:.5f} s, difference {100 * error:+.3f} %")
    return 0 if abs(error) < 0.005 else 1


if __name__ == "__main__":
    sys.exit(main())
