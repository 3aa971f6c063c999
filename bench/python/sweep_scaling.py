#!/usr/bin/env python3
"""Sets per second of zarvo.sweep against the number of workers, and its
overhead per set against a plain loop in one process.

The scene is a small pile (3 x 3 x 3 boxes dropped onto a plane, the iterative
stepper, 300 steps of 1/60 s), one set per friction coefficient. Each
configuration runs --repeats times, alternating, and the medians are printed.
The clusters are started before the clock starts (their start-up, about a
second or two, is printed apart).

    PYTHONPATH=<build>/python /usr/bin/python3 bench/python/sweep_scaling.py
        [--sets N] [--steps N] [--size N] [--workers 1,2,4,8] [--repeats N]
"""

import argparse
import statistics
import time

import zarvo
import zarvo.sweep


def pile(p, steps, dt, size=3):
    world = zarvo.World(gravity=(0, 0, -9.81), quick_step_iterations=20)
    space = zarvo.HashSpace()
    zarvo.Plane(space, normal=(0, 0, 1), offset=0)
    bodies = []
    mid = (size - 1) / 2
    for ix in range(size):
        for iy in range(size):
            for iz in range(size):
                b = zarvo.Body(world, mass=zarvo.Mass.box(1000, (0.5, 0.5, 0.5)),
                               position=(0.6 * (ix - mid) + 0.05 * iz, 0.6 * (iy - mid), 0.5 + 0.6 * iz))
                zarvo.Box(space, lengths=(0.5, 0.5, 0.5), body=b)
                bodies.append(b)
    boxes = zarvo.BodyArray(bodies)

    def measure():
        z = boxes.positions[:, 2]
        return {"top": float(z.max()), "mean_height": float(z.mean())}

    return zarvo.sweep.Simulation(world, space, measure, contacts=zarvo.ContactParams(mu=p["mu"], approx1=True))


def serial(sets, steps, dt, size):
    start = time.perf_counter()
    for p in sets:
        zarvo.set_random_seed(zarvo.sweep.set_seed(p))
        sim = pile(p, steps, dt, size)
        sim.world.step_frame(sim.space, dt, contacts=sim.contacts, frames=steps)
        sim.measure()
    return time.perf_counter() - start


def main():
    import functools
    import logging

    import distributed

    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sets", type=int, default=240)
    ap.add_argument("--steps", type=int, default=300)
    ap.add_argument("--size", type=int, default=3, help="boxes along each side of the pile")
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()
    dt = 1 / 60
    sets = [{"mu": 0.2 + 0.8 * i / args.sets} for i in range(args.sets)]
    scene = functools.partial(pile, size=args.size)
    counts = [int(w) for w in args.workers.split(",")]

    clusters = {}
    for n in counts:
        start = time.perf_counter()
        cluster = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                           dashboard_address=":0", silence_logs=logging.CRITICAL)
        client = distributed.Client(cluster, set_as_default=False)
        clusters[n] = (cluster, client, time.perf_counter() - start)

    times = {"serial": []}
    times.update({n: [] for n in counts})
    walls = {n: [] for n in counts}
    for _ in range(args.repeats):
        times["serial"].append(serial(sets, args.steps, dt, args.size))
        for n in counts:
            start = time.perf_counter()
            table = zarvo.sweep.run(scene, sets, args.steps, dt, scheduler=clusters[n][1], progress=False)
            times[n].append(time.perf_counter() - start)
            assert (table.error == "").all(), table.error[table.error != ""].iloc[0]
            walls[n].append(table.wall_time.median())

    base = statistics.median(times["serial"])
    print(f"pile of {args.size ** 3} boxes, {args.steps} steps, {args.sets} sets, "
          f"medians of {args.repeats} runs")
    print(f"  plain loop in one process: {args.sets / base:7.1f} sets/s, {1e3 * base / args.sets:.2f} ms a set")
    for n in counts:
        t = statistics.median(times[n])
        print(f"  {n} worker{'s' if n > 1 else ' '}: {args.sets / t:7.1f} sets/s, speed-up {base / t:4.2f}, "
              f"{1e3 * statistics.median(walls[n]):.2f} ms a set inside a worker "
              f"(cluster start {clusters[n][2]:.1f} s)")
    if 1 in counts:
        t1 = statistics.median(times[1])
        print(f"  overhead a set on 1 worker against the plain loop: {1e3 * (t1 - base) / args.sets:.2f} ms")
    for cluster, client, _ in clusters.values():
        client.close()
        cluster.close()


if __name__ == "__main__":
    main()
