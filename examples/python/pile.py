#!/usr/bin/env python3
"""A pile of boxes falls onto the ground and settles; prints how it settles.

The scene is the benchmark pile: boxes of side 0.5 m in an n x n x n grid
(10 by default, 1,000 boxes) that fall into n * n stacks, y up, on the plane
y = 0, stepped at 60 frames per second with the fast frame loop (collision,
contact joints and the step all in C++). Every second it prints the largest
speed, the mean height and how many stacks stand; at the end the median and
95th percentile of the time per frame.

    PYTHONPATH=<build>/python /usr/bin/python3 examples/python/pile.py [--size N]
        [--steps N] [--direct] [--iterations N] [--quiet]
"""

import argparse
import time

import numpy as np

import zarvo


def build(n):
    world = zarvo.World(gravity=(0, -9.81, 0))
    space = zarvo.HashSpace()
    zarvo.Plane(space, normal=(0, 1, 0), offset=0)
    side = 0.5
    mass = zarvo.Mass.box(1000, (side, side, side))
    mid = (n - 1) / 2
    bodies = []
    for ix in range(n):
        for iy in range(n):
            for iz in range(n):
                b = zarvo.Body(world, mass=mass,
                               position=(0.6 * (ix - mid), 1.0 + 0.6 * iy, 0.6 * (iz - mid)))
                zarvo.Box(space, lengths=(side, side, side), body=b)
                bodies.append(b)
    return world, space, zarvo.BodyArray(bodies)


def stacks_standing(positions, n):
    # A stack stands when the highest of its own boxes (those it started
    # with) is within 10 cm of the height of n boxes on each other.
    column = np.arange(n**3) // (n * n) * n + np.arange(n**3) % n
    tops = np.full(n * n, -np.inf)
    np.maximum.at(tops, column, positions[:, 1])
    return int(np.sum(np.abs(tops - (0.5 * n - 0.25)) < 0.1))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--size", type=int, default=10, help="boxes per edge of the grid")
    ap.add_argument("--steps", type=int, default=600, help="frames of 1/60 s")
    ap.add_argument("--direct", action="store_true", help="use the direct stepper")
    ap.add_argument("--iterations", type=int, default=20, help="iterations of the quick stepper")
    ap.add_argument("--quiet", action="store_true", help="print the last line only")
    args = ap.parse_args()

    zarvo.set_random_seed(0)
    world, space, boxes = build(args.size)
    world.quick_step_iterations = args.iterations
    surface = zarvo.ContactParams(mu=0.5, approx1=True)
    stepper = "direct" if args.direct else "quick"
    times = []
    for frame in range(1, args.steps + 1):
        t0 = time.perf_counter()
        contacts = world.step_frame(space, 1 / 60, contacts=surface, max_contacts=4, stepper=stepper)
        times.append(time.perf_counter() - t0)
        if not args.quiet and (frame % 60 == 0 or frame == args.steps):
            p = boxes.positions
            speed = np.linalg.norm(boxes.linear_velocities, axis=1).max()
            print(f"t = {frame / 60:5.2f} s: largest speed {speed:7.4f} m/s, mean height {p[:, 1].mean():.3f} m, "
                  f"{contacts} contacts, stacks standing {stacks_standing(p, args.size)} of {args.size ** 2}")
    ms = np.array(times) * 1000
    p = boxes.positions
    print(f"pile: {len(boxes)} boxes, {args.steps} frames, {stepper} stepper: ms per frame median "
          f"{np.median(ms):.3f}, p95 {np.percentile(ms, 95):.3f}; stacks standing "
          f"{stacks_standing(p, args.size)} of {args.size ** 2}")


if __name__ == "__main__":
    main()
