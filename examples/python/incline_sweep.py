#!/usr/bin/env python3
"""A box on an incline, swept over friction and slope on a Dask cluster, against
the closed-form stick/slide boundary tan(angle) = mu.

Each set puts a flat box at rest on an incline of the given angle and friction
coefficient mu, lets it go for a fixed time T and measures how far it moved
down the slope. Coulomb friction holds it when tan(angle) <= mu; otherwise it
slides with the acceleration g (sin(angle) - mu cos(angle)), so it moves
d = g cos(angle) (tan(angle) - mu) T^2 / 2 in the time T.

The scene is built so that this closed form applies to the engine's friction:

- The contacts use the friction pyramid (approx1), whose bounds scale with the
  normal force; the default friction's bounds are fixed forces, not mu times
  the load.
- The pyramid's two directions follow the contact frame. The incline is tilted
  about the y axis, so the contact normal lies in the x-z plane and the first
  friction direction is the slope's fall line: a box sliding straight down
  meets exactly mu times its load (along a diagonal of the pyramid it would
  meet up to sqrt(2) times more).
- The incline is a large static box rather than a plane: a box resting on a
  plane gets at most three contact points, whose triangle has the box's centre
  on its edge, and the box rocks; face on face, two boxes give four.
- The box starts 1 nm into the incline, so that it is in contact from the
  first step; starting exactly on the surface it would fall for one step and
  be pushed back out, a small bounce during which friction lets it slip.
- The direct stepper solves friction exactly; the iterative one lets a box
  that should stick creep by up to a few millimetres near the boundary.

A set counts as sliding when it moved more than 1 mm. Sets whose closed-form
distance d would be under 2 mm if they slid, that is those with
|tan(angle) - mu| < 2 * 2 mm / (g cos(angle) T^2), are left out of the
comparison: that close to the boundary a sliding box does not get past the
1 mm threshold in the time T (with a factor 2 to spare), so the measurement
cannot tell it from a box that sticks. The script prints the share of the
other sets whose outcome agrees with the closed form and how far the sliding
boxes' distances are from d, writes a plot, and exits with 1 when fewer than
99 % agree or a sliding distance is off by more than 2 % + 0.5 mm.

    PYTHONPATH=<build>/python /usr/bin/python3 examples/python/incline_sweep.py
        [--grid MUxANGLE] [--workers N | --scheduler ADDRESS] [--results FILE]
        [--plot PNG] [--no-progress] [--fixed-friction]
"""

import argparse
import functools
import math
import sys

import numpy as np

import zarvo
import zarvo.sweep

G = 9.81
BOX = (0.4, 0.4, 0.1)
THRESHOLD = 1e-3  # m: a box that moved more than this slid


def incline(p, steps, dt, pyramid=True):
    """A box at rest on an incline of p["angle"] degrees with friction p["mu"]."""
    a = math.radians(p["angle"])
    tilt = zarvo.rotation_from_axis_angle((0, 1, 0), -a)
    normal, downhill = tilt[:, 2], -tilt[:, 0]
    world = zarvo.World(gravity=(0, 0, -G))
    space = zarvo.SimpleSpace()
    zarvo.Box(space, lengths=(20, 20, 1), position=-0.5 * normal, rotation=tilt)
    box = zarvo.Body(world, mass=zarvo.Mass.box(500, BOX), position=(BOX[2] / 2 - 1e-9) * normal,
                     rotation=tilt)
    zarvo.Box(space, lengths=BOX, body=box)
    start = box.position

    def measure():
        return {"distance": float(np.dot(box.position - start, downhill))}

    surface = zarvo.ContactParams(mu=p["mu"], approx1=pyramid)
    return zarvo.sweep.Simulation(world, space, measure, contacts=surface, max_contacts=4,
                                  stepper="direct")


def closed_form(mu, angle, t):
    """Distance down the slope after t seconds: 0 when friction holds the box."""
    a = np.radians(angle)
    return np.where(np.tan(a) > mu, 0.5 * G * (np.sin(a) - mu * np.cos(a)) * t * t, 0.0)


def plot(table, t, band, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.5))
    slid = table.slid
    left.scatter(table.mu[slid], table.angle[slid], s=14, c="tab:red", label="slid")
    left.scatter(table.mu[~slid], table.angle[~slid], s=14, c="tab:blue", label="stuck")
    wrong = ~table.agrees & ~band
    if wrong.any():
        left.scatter(table.mu[wrong], table.angle[wrong], s=60, marker="x", c="black", label="disagrees")
    mu = np.linspace(0, table.mu.max() * 1.05, 200)
    left.plot(mu, np.degrees(np.arctan(mu)), "k-", lw=1, label="tan(angle) = mu")
    left.set_xlabel("friction coefficient mu")
    left.set_ylabel("slope angle (degrees)")
    left.set_title("stick or slide")
    left.legend(loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=4, fontsize=8)

    moving = table.expected > 0
    right.plot(table.expected[moving], table.distance[moving], ".", ms=5)
    top = max(table.expected.max(), 1e-3)
    right.plot([0, top], [0, top], "k-", lw=1, label="closed form")
    right.set_xlabel("closed-form distance (m)")
    right.set_ylabel("measured distance (m)")
    right.set_title(f"sliding boxes after {t:g} s")
    right.legend(loc="upper left", fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--grid", default="20x20", help="mu values x angle values (default 20x20)")
    ap.add_argument("--time", type=float, default=1.0, help="seconds each box is let go")
    ap.add_argument("--dt", type=float, default=1 / 240, help="time step in s")
    ap.add_argument("--workers", type=int, help="workers of the local cluster")
    ap.add_argument("--scheduler", help="address of a running Dask scheduler")
    ap.add_argument("--results", help="results file (JSON lines) to append to and resume from")
    ap.add_argument("--plot", default="incline_sweep.png", help="the PNG to write")
    ap.add_argument("--no-progress", action="store_true", help="no progress bar")
    ap.add_argument("--fixed-friction", action="store_true",
                    help="the default friction, bounded by mu newtons, to which the closed form does not apply")
    args = ap.parse_args()

    n_mu, n_angle = (int(v) for v in args.grid.lower().split("x"))
    sets = [{"mu": float(mu), "angle": float(angle)}
            for mu in np.linspace(0.05, 1.2, n_mu) for angle in np.linspace(2, 50, n_angle)]
    steps = round(args.time / args.dt)
    t = steps * args.dt
    scene = functools.partial(incline, pyramid=not args.fixed_friction)
    table = zarvo.sweep.run(scene, sets, steps, args.dt, workers=args.workers, scheduler=args.scheduler,
                            results=args.results, progress=not args.no_progress)
    failed = table[table.error != ""]
    if len(failed):
        print(f"{len(failed)} sets failed, the first: {failed.error.iloc[0]}")
        return 1

    a = np.radians(table.angle)
    table["expected"] = closed_form(table.mu, table.angle, t)
    table["slid"] = table.distance > THRESHOLD
    table["agrees"] = table.slid == (table.expected > 0)
    band = np.abs(np.tan(a) - table.mu) < 2 * 2 * THRESHOLD / (G * np.cos(a) * t * t)
    kept = table[~band]
    share = kept.agrees.mean()
    sliding = kept[kept.slid & (kept.expected > 0)]
    off = np.abs(sliding.distance - sliding.expected)
    worst = (off / sliding.expected).max() if len(sliding) else 0.0
    plot(table, t, band, args.plot)

    print(f"incline: {len(table)} sets, {steps} steps of {args.dt:g} s, "
          f"{int(table.slid.sum())} slid, {int(band.sum())} within the band")
    print(f"  agree with tan(angle) = mu: {100 * share:.1f} % of {len(kept)} sets")
    print(f"  sliding distance against the closed form: largest difference {100 * worst:.2f} %")
    print(f"  plot written to {args.plot}")
    good = share >= 0.99 and (off <= 0.02 * sliding.expected + 5e-4).all()
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
