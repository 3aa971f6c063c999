"""Parameter sweeps on a Dask cluster: the results equal a plain loop's, bit
for bit; failing sets and dying workers give error rows while the rest go on;
the results file resumes an interrupted sweep and refuses another sweep's."""

import ctypes
import functools
import json
import os
import subprocess
import sys

import pytest

distributed = pytest.importorskip("distributed", reason="zarvo.sweep needs Debian's python3-distributed")
pd = pytest.importorskip("pandas", reason="zarvo.sweep needs Debian's python3-pandas")

import zarvo  # noqa: E402
import zarvo.sweep  # noqa: E402
from zarvo.sweep import Simulation  # noqa: E402

import scenes  # noqa: E402

STEPS = 90
DT = 1 / 60


# --- scenes, run by the workers (which import this module) -------------------


def pile(p, steps, dt):
    """The benchmark pile of 2x2x2 boxes, with the set's friction; the measured
    state hash covers every body's pose and velocity, bit for bit."""
    s = scenes.Scene("pile", size=2)
    bodies = s.bodies

    def measure():
        return {"hash": f"{scenes.state_hash(bodies):016x}", "top": float(max(b.position[1] for b in bodies))}

    return Simulation(s.world, s.space, measure, contacts=zarvo.ContactParams(mu=p["mu"], approx1=True))


def plain_loop(p, seed):
    """What a user would write without the sweep."""
    zarvo.set_random_seed(seed)
    sim = pile(p, STEPS, DT)
    sim.world.step_frame(sim.space, DT, contacts=sim.contacts, frames=STEPS)
    return sim.measure()


def misbehaving(p, steps, dt):
    what = p["what"]
    if what == "raise":
        raise ValueError("no such material")
    if what == "engine":
        zarvo.Plane(zarvo.SimpleSpace()).body = zarvo.Body(zarvo.World())
    if what == "not a dict":
        return [1, 2]
    if what == "array":
        return {"position": zarvo.Body(zarvo.World()).position}
    if what == "parameter name":
        return {"what": 1}
    if what == "another's parameter":
        return {"other": 1}
    if what == "exit":
        sys.exit(3)
    return {"value": what.upper(), "length": len(what)}


def _log(marks, p, event):
    with open(os.path.join(marks, f"{event}-{p['i']}"), "a") as f:
        f.write(f"{os.getpid()}\n")


def _count(marks, event, i):
    try:
        with open(os.path.join(marks, f"{event}-{i}")) as f:
            return len(f.read().split())
    except FileNotFoundError:
        return 0


def dying(marks, p, steps, dt):
    """Kills its worker process the first time (or every time) it runs."""
    _log(marks, p, "call")
    death = p.get("death")
    if death and (p.get("every_time") or _count(marks, "call", p["i"]) == 1):
        if death == "exit":
            os._exit(7)
        if death == "segfault":
            ctypes.string_at(0)
        if death == "kill":
            os.kill(os.getpid(), 9)
    return {"twice": 2 * p["i"]}


def slow(p, steps, dt):
    import time

    time.sleep(0.05)
    return {"square": p["i"] ** 2}


def counted(marks, p, steps, dt):
    _log(marks, p, "call")
    if p.get("fails"):
        raise RuntimeError("failed")
    return {"square": p["i"] ** 2}


# --- the shared cluster ----------------------------------------------------------


@pytest.fixture(scope="module")
def address():
    """A cluster of 2 one-thread worker processes, started as a user would,
    reached by its scheduler's address."""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster:
        yield cluster.scheduler_address


def run(scene, sets, address, steps=STEPS, dt=DT, **kw):
    return zarvo.sweep.run(scene, sets, steps, dt, scheduler=address, progress=False, **kw)


# --- results ----------------------------------------------------------------------

SETS = [{"mu": 0.2}, {"mu": 0.5, "seed": 7}, {"mu": 0.5, "seed": 8}, {"mu": 0.8}, {"mu": 0.5}, {"mu": 1.5},
        {"mu": 0.2}]


def test_results_equal_a_plain_loop_bit_for_bit(address):
    frame = pd.DataFrame(SETS, index=[f"s{i}" for i in range(len(SETS))])
    table = run(pile, frame, address)
    assert list(table.index) == list(frame.index)
    assert list(table.columns) == ["mu", "seed", "hash", "top", "wall_time", "error"]
    assert (table.error == "").all() and (table.wall_time > 0).all()
    for (label, row), p in zip(table.iterrows(), SETS):
        expected = plain_loop(p, p.get("seed", zarvo.sweep.set_seed(p)))
        assert (row.hash, row.top) == (expected["hash"], expected["top"]), label
    # The seed matters (so that the equalities above say something): equal
    # sets agree, and one set under two seeds does not.
    assert table.hash["s0"] == table.hash["s6"]
    assert table.hash["s1"] != table.hash["s2"] != table.hash["s4"]


def test_a_set_gives_the_same_values_in_a_fresh_process_and_on_reused_workers(address):
    # Workers that have run other sets before, in another order and number.
    forward = run(pile, SETS, address)
    backward = run(pile, SETS[::-1], address)
    assert list(forward.hash) == list(backward.hash[::-1])
    code = ("import zarvo.sweep, test_sweep; p = {'mu': 0.8}; "
            "print(test_sweep.plain_loop(p, zarvo.sweep.set_seed(p))['hash'])")
    fresh = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                           cwd=os.path.dirname(__file__), env=dict(os.environ))
    assert fresh.returncode == 0, fresh.stderr
    assert fresh.stdout.strip() == forward.hash[3]


def test_failing_sets_give_error_rows_and_the_others_complete(address, tmp_path):
    cases = [
        ("fine", ""),
        ("raise", "ValueError: no such material"),
        ("engine", "zarvo.Error: geom must be placeable in dGeomSetBody()"),
        ("not a dict", "TypeError: the scene must return a dict of measured values or a "
                       "zarvo.sweep.Simulation, not list"),
        ("array", "TypeError: the measured value 'position' is an array of shape (3,)"),
        ("parameter name", "ValueError: the measured value 'what' has the name of a parameter"),
        ("another's parameter", "ValueError: the measured value 'other' has the name of a parameter"),
        ("exit", "SystemExit: 3"),
        ("also fine", ""),
    ]
    path = tmp_path / "r.jsonl"
    sets = [{"what": w} for w, _ in cases] + [{"what": "with another", "other": 2}]
    cases.append(("with another", ""))
    table = run(misbehaving, sets, address, results=path)
    for (what, error), (_, row) in zip(cases, table.iterrows()):
        assert row.error.startswith(error) and bool(row.error) == bool(error), what
        if error:
            assert pd.isna(row.value) and pd.isna(row.length)
        else:
            assert (row.value, row.length) == (what.upper(), len(what))
    rows = [json.loads(line) for line in path.read_text().splitlines()[1:]]
    assert sorted(r["index"] for r in rows) == list(range(len(cases)))
    for r in rows:
        # Every exception raised in a worker keeps its traceback.
        assert ("traceback" in r) == (bool(r["error"]) and r["params"]["what"] != "another's parameter")
        if "traceback" in r:
            assert "Traceback (most recent call last)" in r["traceback"]


def test_dead_workers_have_their_sets_rerun_then_give_an_error_row(tmp_path):
    # The sweep's own cluster of 2 workers, each set re-run once after a death.
    sets = [{"i": i} for i in range(8)]
    sets[1].update(death="exit")
    sets[3].update(death="segfault")
    sets[4].update(death="exit", every_time=True)
    sets[6].update(death="kill")
    marks = str(tmp_path)
    table = zarvo.sweep.run(functools.partial(dying, marks), sets, 1, 0.01, workers=2, retries=1,
                            progress=False)
    for i, row in table.iterrows():
        if i == 4:
            assert row.error == "worker died running this set 2 times"
            assert pd.isna(row.twice) and pd.isna(row.wall_time)
        else:
            assert row.error == "" and row.twice == 2 * i, i
        # A set that killed its worker ran again; one whose worker died after
        # it finished may also run again when its result was lost with it.
        assert _count(marks, "call", i) >= (2 if "death" in sets[i] else 1)
    assert _count(marks, "call", 4) == 2


# --- the results file ---------------------------------------------------------


def lines(path):
    return path.read_text().splitlines()


def test_resume_runs_only_the_sets_without_a_row(address, tmp_path):
    path = tmp_path / "r.jsonl"
    sets = [{"i": i, "fails": i == 2} for i in range(6)]
    marks = str(tmp_path)
    scene = functools.partial(counted, marks)

    def calls(n=6):
        return [_count(marks, "call", i) for i in range(n)]

    first = run(scene, sets, address, results=path)
    assert calls() == [1] * 6

    # Interrupted after three rows, in the middle of writing the fourth.
    text = lines(path)
    path.write_text("\n".join(text[:4]) + "\n" + text[4][:17])
    done_before = {json.loads(line)["index"] for line in text[1:4]}
    again = run(scene, sets, address, results=path)
    assert calls() == [1 if i in done_before else 2 for i in range(6)]
    pd.testing.assert_frame_equal(again.drop(columns="wall_time"), first.drop(columns="wall_time"))
    # The torn line is gone and every set has one row.
    rows = [json.loads(line) for line in lines(path)[1:]]
    assert sorted(r["index"] for r in rows) == list(range(6))

    # Nothing is left: no set runs and no cluster is needed.
    before = calls()
    done = zarvo.sweep.run(scene, sets, STEPS, DT, scheduler="tcp://127.0.0.1:1", results=path)
    assert calls() == before
    pd.testing.assert_frame_equal(done, again)
    pd.testing.assert_frame_equal(zarvo.sweep.read_results(path), again)

    # Only the failed set runs again when asked; a longer table runs its new
    # set; resume=False starts over.
    run(scene, sets, address, results=path, rerun_errors=True)
    assert calls() == [n + (i == 2) for i, n in enumerate(before)]
    before = calls(7)
    longer = run(scene, sets + [{"i": 6, "fails": False}], address, results=path)
    assert longer.square.iloc[-1] == 36 and calls(7) == before[:6] + [1]
    run(scene, sets[:2], address, results=path, resume=False)
    assert len(lines(path)) == 3 and calls(7)[:2] == [n + 1 for n in before[:2]]


INTERRUPTED = """
import sys, zarvo.sweep, test_sweep
zarvo.sweep.run(test_sweep.slow, [{"i": i} for i in range(60)], 1, 0.1, scheduler=sys.argv[1],
                results=sys.argv[2], progress=False)
"""


def test_a_sweep_stopped_by_ctrl_c_keeps_its_rows_and_resumes(address, tmp_path):
    import signal
    import time

    path = tmp_path / "r.jsonl"
    proc = subprocess.Popen([sys.executable, "-c", INTERRUPTED, address, str(path)], stderr=subprocess.PIPE,
                            cwd=os.path.dirname(__file__))
    deadline = time.monotonic() + 60
    while (not path.exists() or len(lines(path)) < 6) and time.monotonic() < deadline:
        time.sleep(0.02)
    proc.send_signal(signal.SIGINT)
    _, err = proc.communicate(timeout=60)
    assert proc.returncode != 0 and b"KeyboardInterrupt" in err
    rows = [json.loads(line) for line in lines(path)[1:]]
    assert 5 <= len(rows) < 60 and all(r["values"]["square"] == r["index"] ** 2 for r in rows)

    table = run(slow, [{"i": i} for i in range(60)], address, results=path, steps=1, dt=0.1)
    assert list(table.square) == [i * i for i in range(60)]
    indices = [json.loads(line)["index"] for line in lines(path)[1:]]
    assert sorted(indices) == list(range(60))


def test_a_file_of_another_sweep_is_refused(address, tmp_path):
    path = tmp_path / "r.jsonl"
    sets = [{"i": i} for i in range(3)]
    scene = functools.partial(counted, str(tmp_path))
    run(scene, sets, address, results=path)
    before = path.read_text()

    other = [
        (dict(scene=scene, sets=sets, steps=STEPS + 1), "steps 90 there, 91 here"),
        (dict(scene=scene, sets=sets, dt=0.02), "dt 0.016666666666666666 there, 0.02 here"),
        (dict(scene=misbehaving, sets=sets), "test_sweep.counted' there, 'test_sweep.misbehaving' here"),
        (dict(scene=scene, sets=[{"i": 0}, {"i": 5}, {"i": 2}]), "set 1 is {'i': 1} there, {'i': 5} here"),
        (dict(scene=scene, sets=sets[:2]), "set 2 is {'i': 2} there, only 2 sets here"),
        (dict(scene=scene, sets=[{"i": 0.0}, {"i": 1}, {"i": 2}]), "set 0 is {'i': 0} there, {'i': 0.0} here"),
    ]
    for kw, message in other:
        with pytest.raises(ValueError, match="holds another sweep") as e:
            zarvo.sweep.run(kw["scene"], kw["sets"], kw.get("steps", STEPS), kw.get("dt", DT),
                            scheduler=address, results=path, progress=False)
        assert message in str(e.value) and "resume=False" in str(e.value)
        assert path.read_text() == before

    # Files of anything else are never overwritten, not even with resume=False.
    not_ours = tmp_path / "data.jsonl"
    for text in ('{"a": 1}\n', "notes without a line end", '{"format": "zarvo.sweep results 0"}\n'):
        for resume in (True, False):
            not_ours.write_text(text)
            with pytest.raises(ValueError, match="is not a zarvo.sweep results file"):
                run(scene, sets, address, results=not_ours, resume=resume)
            assert not_ours.read_text() == text
    # A header cut short while being written is a sweep that never started.
    torn = tmp_path / "torn.jsonl"
    torn.write_text(before[:15])
    run(scene, sets, address, results=torn)
    assert torn.read_text().splitlines()[0] == before.splitlines()[0] and len(lines(torn)) == 4
    broken = tmp_path / "broken.jsonl"
    text = before.splitlines()
    text[2] = "{not json"
    broken.write_text("\n".join(text) + "\n")
    with pytest.raises(ValueError, match="line 3 is not JSON"):
        run(scene, sets, address, results=broken)

    # A file another sweep is writing.
    import fcntl

    with open(path, "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        with pytest.raises(ValueError, match="is being written by another sweep"):
            run(scene, sets, address, results=path)


# --- arguments, seeds, the Simulation, the progress bar ------------------------


@pytest.mark.parametrize("kw,error,message", [
    (dict(steps=-1), ValueError, "steps must be a non-negative integer"),
    (dict(dt=0.0), ValueError, "dt must be a positive finite number"),
    (dict(dt=float("nan")), ValueError, "dt must be a positive finite number"),
    (dict(params={"i": 1}), TypeError, "params must be a list of dicts or a pandas DataFrame"),
    (dict(params=[{"i": 1}, 3]), TypeError, "set 1 is a int, not a dict of parameters"),
    (dict(params=[{"i": object()}]), TypeError, "set 0['i'] is a object"),
    (dict(params=[{1: 2}]), TypeError, "set 0: keys must be strings"),
    (dict(params=[{"error": 1}]), ValueError, "the parameter name 'error' is taken by a result column"),
    (dict(params=[{"seed": -1}]), ValueError, "set 0: the seed parameter 'seed' must be an integer"),
    (dict(params=[{"seed": 2.5}]), ValueError, "must be an integer from 0 to 2**32 - 1, not 2.5"),
    (dict(params=[{"s": 2**32}], seed="s"), ValueError, "the seed parameter 's' must be an integer"),
    (dict(retries=-1), ValueError, "retries must be a non-negative integer"),
    (dict(workers=0), ValueError, "workers must be a positive integer"),
    (dict(workers=2, scheduler="tcp://127.0.0.1:1"), ValueError, "cannot be given with a scheduler"),
    (dict(scheduler=8786), TypeError, "scheduler must be None, an address"),
    (dict(scene=3), TypeError, "scene must be callable"),
])
def test_bad_arguments_are_refused_before_any_work(tmp_path, kw, error, message):
    args = dict(scene=misbehaving, params=[{"what": "x"}], steps=1, dt=0.1)
    args.update({k: kw.pop(k) for k in list(kw) if k in args})
    with pytest.raises(error) as e:
        zarvo.sweep.run(args["scene"], args["params"], args["steps"], args["dt"], results=tmp_path / "r",
                        progress=False, **kw)
    assert message in str(e.value)
    assert not (tmp_path / "r").exists()


def test_seeds_come_from_the_seed_column_or_a_hash_stable_across_processes():
    p = {"mu": 0.5, "name": "a", "shape": [1, 2]}
    assert zarvo.sweep.set_seed({**p, "seed": 12}) == 12
    assert zarvo.sweep.set_seed({**p, "trial": 5}, column="trial") == 5
    assert zarvo.sweep.set_seed(p) == zarvo.sweep.set_seed(dict(reversed(list(p.items()))))
    assert zarvo.sweep.set_seed(p) != zarvo.sweep.set_seed({**p, "mu": 0.5000000000000001})
    assert zarvo.sweep.set_key({"i": 1}) != zarvo.sweep.set_key({"i": 1.0})
    code = "import zarvo.sweep; print(zarvo.sweep.set_seed({'shape': [1, 2], 'name': 'a', 'mu': 0.5}))"
    other = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           env={**os.environ, "PYTHONHASHSEED": "12345"}, timeout=60)
    assert int(other.stdout) == zarvo.sweep.set_seed(p)
    assert 0 <= zarvo.sweep.set_seed(p) < 2**32


@pytest.mark.parametrize("stepper", ["quick", "direct"])
def test_a_simulation_without_a_space_steps_its_world_alone(stepper):
    # A body falling freely, integrated velocity first: after n steps its
    # height has dropped by g dt^2 n (n + 1) / 2.
    def fall(p, steps, dt):
        world = zarvo.World(gravity=(0, 0, -p["g"]))
        body = zarvo.Body(world, mass=zarvo.Mass.sphere(1, 1), position=(0, 0, 100))
        return Simulation(world, None, lambda: {"z": body.position[2]}, stepper=stepper)

    values, wall, error, _ = zarvo.sweep.run_set(fall, {"g": 9.0}, 40, 0.05, 1)
    assert error == "" and wall > 0
    assert values["z"] == pytest.approx(100 - 9.0 * 0.05**2 * 40 * 41 / 2, abs=1e-9)


PROGRESS = """
import sys, zarvo.sweep, test_sweep
sets = [{"what": w} for w in ("a", "b", "c")]
zarvo.sweep.run(test_sweep.misbehaving, sets, 1, 0.1, scheduler=sys.argv[1], progress=sys.argv[2] == "on")
print("done", file=sys.stderr)
"""


@pytest.mark.parametrize("terminal,on", [(True, True), (True, False), (False, True)])
def test_the_progress_bar_shows_on_a_terminal_unless_turned_off(address, terminal, on):
    import pty

    if terminal:
        main, side = pty.openpty()
        stderr = side
    else:
        stderr = subprocess.PIPE
    proc = subprocess.Popen([sys.executable, "-c", PROGRESS, address, "on" if on else "off"],
                            stderr=stderr, cwd=os.path.dirname(__file__))
    if terminal:
        os.close(side)
        out = b""
        while True:
            try:
                chunk = os.read(main, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(main)
    else:
        out = proc.stderr.read()
    assert proc.wait(timeout=120) == 0, out
    text = out.decode(errors="replace")
    assert text.rstrip().endswith("done")
    assert ("3/3" in text) == (terminal and on), text
