"""Parameter sweeps: many independent worlds, one per parameter set, run on a
Dask cluster.

A sweep runs a *scene function* once for every set of a table of parameter
sets and gathers what each run measured into a pandas DataFrame::

    import zarvo, zarvo.sweep

    def drop(p, steps, dt):
        world = zarvo.World(gravity=(0, 0, -9.81))
        space = zarvo.HashSpace()
        zarvo.Plane(space, normal=(0, 0, 1), offset=0)
        ball = zarvo.Body(world, mass=zarvo.Mass.sphere(1000, 0.1), position=(0, 0, p["height"]))
        zarvo.Sphere(space, radius=0.1, body=ball)
        surface = zarvo.ContactParams(mu=0.5, bounce=p["bounce"], approx1=True)
        return zarvo.sweep.Simulation(world, space, lambda: {"z": ball.position[2]},
                                      contacts=surface)

    if __name__ == "__main__":
        sets = [{"height": h, "bounce": b} for h in (0.5, 1, 2) for b in (0.1, 0.5, 0.9)]
        table = zarvo.sweep.run(drop, sets, steps=240, dt=1 / 240, workers=4)

The workers of the cluster a sweep starts are new processes that import the
script's main module, so a script guards its top level as it would for
multiprocessing. Each set costs the cluster's per-task work besides its own
(a few milliseconds, see python/README.md): a sweep pays off for sets that
take tens of milliseconds or more.

The scene function
------------------
``scene(p, steps, dt)`` is called with the set ``p`` (a dict of its
parameters), the step count and the time step. It returns either

- a ``Simulation(world, space, measure, ...)``: the sweep then runs ``steps``
  frames of ``dt`` (collision, contact joints, one step: ``World.step_frame``)
  and calls ``measure()`` after the last one; or
- a mapping of measured values, when the scene stepped the world itself.
  It should then step in calls of seconds at most (``step_frame`` with some
  ``frames`` at a time, in a loop), as ``Simulation`` does: an engine call
  holds the GIL throughout, and a worker whose event loop cannot run for
  longer than the scheduler's ``worker-ttl`` (5 minutes by default) misses
  its heartbeats and is taken for dead.

Measured values are numbers, bools, strings or None (numpy scalars are
taken as their Python values); their names may not be those of parameters
or of the columns ``wall_time`` and ``error``. A scene is pickled to the
workers (by value when it is defined in ``__main__``, by reference to its
module otherwise, which the workers must then be able to import), and so is
what it refers to; ``functools.partial`` gives it fixed arguments.

Parameter values are numbers, bools, strings, None, or lists and dicts of
these. In a DataFrame a missing value (NaN or None) leaves the parameter out
of that set, so that a DataFrame and the list of dicts it was made from give
the same sets.

Reproducibility
---------------
Before each set the engine's random generator (which the iterative stepper
uses to reorder its constraint rows) is seeded with the set's ``seed``
parameter when it has one (a non-negative integer below 2**32; ``seed=``
names another column), or otherwise with a number derived from the hash of
the set's parameters (``set_seed``). Nothing else of the engine's carries
over from one set to the next in a worker process, so a set gives the same
values, bit for bit, whatever the number of workers, the order in which sets
finish and the sets a worker ran before it, and equal to running the scene
in a plain loop after ``zarvo.set_random_seed(zarvo.sweep.set_seed(p))``.

Errors and dead workers
-----------------------
An exception raised by a set (a ``zarvo.Error``, an ``EngineWarning``
turned into an error, ``SystemExit``, anything) gives that set a row whose
``error`` column holds "Type: message" (the results file also keeps the
traceback); the other sets go on.

A worker process that dies (a crash, ``os._exit``, a kill signal, the
nanny's memory limit) is restarted by its nanny, and the sets it held go to
the other workers:

- On the cluster the sweep starts itself, a set whose worker died while
  running it is run again up to ``retries`` times (3 by default, so at most
  4 runs), and then gets the error "worker died running this set 4 times".
  Sets that were only waiting on that worker are handed out again without
  counting (up to 10 times). The scheduler's ``allowed-failures`` is 0 there,
  and the sweep tells the running set from the waiting ones by a marker file
  that exists in the workers' scratch directory while a scene runs.
- On a scheduler given by address or Client, the scheduler's own
  ``allowed-failures`` applies (Dask's default is 3, so at most 4 runs),
  counting every death of a worker that held the set, running or waiting,
  and the error is "worker died 4 times holding this set". ``retries`` is
  not used there.

Dask's per-task ``retries`` (which runs a task again when it raises) is not
used: an exception inside a set is caught and becomes the set's error, and a
deterministic simulation would only raise it again.

The results file
----------------
With ``results="sweep.jsonl"`` every row is appended to that file as soon as
it arrives, as one line of JSON, flushed at once: JSON keeps each value's
type and writes floats in their shortest exact form, so a resumed sweep reads
back exactly what a fresh one computes, and an interrupted write can only
leave a torn last line, which is dropped when the file is next opened. The
first line describes the sweep (scene, steps, dt); then one line per set
with its index, its key (a hash of the set's canonical JSON), its
parameters, its measured values, its wall time, its error and, for an
error, the traceback. ``read_results`` gives the file as a DataFrame.

With ``resume=True`` (the default) a sweep whose file exists runs only the
sets without a row there (``rerun_errors=True`` runs the sets whose row holds
an error again; the newest row of a set wins). A file of another sweep
(another scene name, step count or time step, or a set whose parameters
differ at the same index) is refused with ValueError; ``resume=False``
replaces the file. A file that is not a results file is refused either way,
never overwritten. While a sweep writes a file it holds a lock on it, and a
second sweep on the same file is refused.
"""

import collections.abc
import fcntl
import functools
import hashlib
import json
import logging
import math
import numbers
import os
import shutil
import sys
import tempfile
import time
import traceback

import zarvo

__all__ = ["Simulation", "run", "read_results", "set_key", "set_seed"]

# Columns of the result besides the parameters and the measured values.
RESERVED = ("wall_time", "error")

_FORMAT = "zarvo.sweep results 1"


class Simulation:
    """A scene's world to be stepped by the sweep, and what to measure.

    ``Simulation(world, space, measure, contacts=None, max_contacts=4,
    stepper="quick", iterations=0)``: the sweep calls
    ``world.step_frame(space, dt, contacts=contacts, max_contacts=max_contacts,
    stepper=stepper, iterations=iterations, frames=steps)`` and then
    ``measure()``, which returns the dict of measured values. Without a space
    (``space=None``) the world is stepped alone, ``steps`` times, by
    ``world.quick_step`` (``stepper="quick"``) or ``world.step``
    (``"direct"``). ``run(steps, dt)`` does this in the calling process.
    """

    __slots__ = ("world", "space", "measure", "contacts", "max_contacts", "stepper", "iterations")

    def __init__(self, world, space, measure, *, contacts=None, max_contacts=4, stepper="quick",
                 iterations=0):
        if not callable(measure):
            raise TypeError("Simulation: measure must be callable, returning a dict of measured values")
        if stepper not in ("quick", "direct"):
            raise ValueError(f'Simulation: stepper must be "quick" or "direct", not {stepper!r}')
        self.world = world
        self.space = space
        self.measure = measure
        self.contacts = contacts
        self.max_contacts = max_contacts
        self.stepper = stepper
        self.iterations = iterations

    def run(self, steps, dt):
        """Steps the world ``steps`` times by ``dt`` and returns ``measure()``."""
        if self.space is not None:
            kwargs = {} if self.contacts is None else {"contacts": self.contacts}
            # In calls of about 20 ms at most rather than one: a call holds
            # the GIL throughout, and a Dask worker whose event loop cannot
            # run for minutes misses its heartbeats and is taken for dead.
            # The frames are the same whatever the split.
            done, chunk = 0, 1
            while done < steps:
                n = min(chunk, steps - done)
                start = time.perf_counter()
                self.world.step_frame(self.space, dt, max_contacts=self.max_contacts, stepper=self.stepper,
                                      iterations=self.iterations, frames=n, **kwargs)
                done += n
                if time.perf_counter() - start < 0.01:
                    chunk *= 2
        else:
            if self.stepper == "quick":
                if self.iterations > 0:
                    self.world.quick_step_iterations = self.iterations
                step = self.world.quick_step
            else:
                step = self.world.step
            for _ in range(steps):
                step(dt)
        return self.measure()


# --- parameter sets ------------------------------------------------------------


def _plain(value, where):
    """The value as plain JSON data (numpy scalars as Python values), or TypeError."""
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real):
        return float(value)
    item = getattr(value, "item", None)
    if item is not None and getattr(value, "shape", None) == ():
        return _plain(item(), where)
    if isinstance(value, collections.abc.Mapping):
        out = {}
        for k, v in value.items():
            if not isinstance(k, str):
                raise TypeError(f"{where}: keys must be strings, not {k!r}")
            out[k] = _plain(v, f"{where}[{k!r}]")
        return out
    if isinstance(value, (list, tuple)):
        return [_plain(v, f"{where}[{i}]") for i, v in enumerate(value)]
    raise TypeError(f"{where} is a {type(value).__name__}; parameters are numbers, bools, strings, "
                    f"None, or lists and dicts of these")


def _canonical(params):
    return json.dumps(params, sort_keys=True, separators=(",", ":"), allow_nan=True)


def set_key(params):
    """The stable key of a parameter set: the first 16 hex digits of the
    SHA-256 of its canonical JSON (keys sorted, floats in their shortest exact
    form; 1 and 1.0 are different sets)."""
    return hashlib.sha256(_canonical(_plain(params, "set")).encode()).hexdigest()[:16]


def set_seed(params, column="seed"):
    """The random seed a sweep gives the set: its ``column`` parameter when it
    has one, otherwise the first 32 bits of the SHA-256 of its canonical JSON."""
    params = _plain(params, "set")
    if column is not None and not _missing(params.get(column)):
        return _seed_value(params[column], column)
    return int(hashlib.sha256(_canonical(params).encode()).hexdigest()[:8], 16)


def _missing(value):
    return value is None or (isinstance(value, float) and math.isnan(value))


def _seed_value(s, column):
    if isinstance(s, float) and s.is_integer():
        s = int(s)
    if isinstance(s, bool) or not isinstance(s, int) or not 0 <= s < 2**32:
        raise ValueError(f"the seed parameter {column!r} must be an integer from 0 to 2**32 - 1, not {s!r}")
    return s


def _sets(params, seed_column):
    """(labels, sets) of the table: a list of mappings or a DataFrame."""
    if hasattr(params, "to_dict") and hasattr(params, "columns"):
        import pandas

        def missing(v):
            return pandas.api.types.is_scalar(v) and pandas.isna(v)

        labels = list(params.index)
        # A missing value in a table leaves the parameter out of that set,
        # so that a table and the list of dicts it was made from give the
        # same sets.
        rows = [{k: v for k, v in row.items() if not missing(v)} for row in params.to_dict("records")]
    elif isinstance(params, collections.abc.Mapping) or isinstance(params, (str, bytes)):
        raise TypeError("params must be a list of dicts or a pandas DataFrame, one parameter set each")
    else:
        rows = list(params)
        labels = None
    sets = []
    for i, row in enumerate(rows):
        if not isinstance(row, collections.abc.Mapping):
            raise TypeError(f"set {i} is a {type(row).__name__}, not a dict of parameters")
        p = _plain(row, f"set {i}")
        for name in RESERVED:
            if name in p:
                raise ValueError(f"set {i}: the parameter name {name!r} is taken by a result column")
        try:
            set_seed(p, seed_column)
        except ValueError as e:
            raise ValueError(f"set {i}: {e}") from None
        sets.append(p)
    return labels, sets


# --- running one set -----------------------------------------------------------


def _describe(exc):
    t = type(exc)
    name = t.__qualname__
    if t.__module__ not in ("builtins", "__main__"):
        name = f"{t.__module__}.{name}"
    text = str(exc)
    return f"{name}: {text}" if text else name


def _measured(out, params):
    if isinstance(out, Simulation):
        raise TypeError("the scene returned a Simulation whose measure() returned another Simulation")
    if not isinstance(out, collections.abc.Mapping):
        raise TypeError(f"the scene must return a dict of measured values or a zarvo.sweep.Simulation, "
                        f"not {type(out).__name__}")
    values = {}
    for name, v in out.items():
        if not isinstance(name, str):
            raise TypeError(f"measured value names must be strings, not {name!r}")
        if name in params or name in RESERVED:
            raise ValueError(f"the measured value {name!r} has the name of a "
                             f"{'parameter' if name in params else 'result column'}")
        if hasattr(v, "item") and getattr(v, "shape", None) == ():
            v = v.item()
        if v is None or isinstance(v, (bool, str)):
            values[name] = v
        elif isinstance(v, numbers.Integral):
            values[name] = int(v)
        elif isinstance(v, numbers.Real):
            values[name] = float(v)
        else:
            shape = getattr(v, "shape", None)
            what = f"an array of shape {shape}" if shape is not None else f"a {type(v).__name__}"
            raise TypeError(f"the measured value {name!r} is {what}; measured values are numbers, bools, "
                            f"strings or None")
    return values


def run_set(scene, params, steps, dt, seed):
    """Runs one set in this process as a sweep's worker does: seeds the random
    generator, calls the scene, steps its Simulation, checks the measured
    values. Returns (values, wall_time, error, traceback); error is "" when
    the set ran."""
    start = time.perf_counter()
    try:
        zarvo.set_random_seed(seed)
        out = scene(dict(params), steps, dt)
        if isinstance(out, Simulation):
            out = out.run(steps, dt)
        values, error, tb = _measured(out, params), "", ""
    except (Exception, SystemExit) as e:
        values, error, tb = {}, _describe(e), traceback.format_exc()
    return values, time.perf_counter() - start, error, tb


# --- the results file ----------------------------------------------------------


def _scene_name(scene):
    while isinstance(scene, functools.partial):
        scene = scene.func
    qual = getattr(scene, "__qualname__", None) or type(scene).__qualname__
    return f"{getattr(scene, '__module__', None) or type(scene).__module__}.{qual}"


def _header(data, path):
    """The sweep's description on the first line of a results file's bytes;
    None for an empty file or one whose first line was cut short while being
    written. A file of anything else is refused, never overwritten."""
    first, end, _ = data.partition(b"\n")
    start = b'{"format": ' + json.dumps(_FORMAT).encode()
    if not end and (start.startswith(first) or first.startswith(start)):
        return None
    try:
        header = json.loads(first)
    except ValueError:
        header = None
    if not isinstance(header, dict) or header.get("format") != _FORMAT:
        raise ValueError(f"{path!r} is not a zarvo.sweep results file")
    return header


def _read_lines(path):
    """(header, rows, good_size) of a results file; a torn last line (no line
    end, or not JSON) is left out and good_size is where it starts."""
    with open(path, "rb") as f:
        data = f.read()
    header = _header(data, path)
    if header is None:
        return None, [], 0
    lines = data.split(b"\n")[1:]
    good = len(data)
    if lines[-1] == b"":
        lines.pop()
    else:
        good -= len(lines.pop())
    rows = []
    for n, line in enumerate(lines, 2):
        try:
            r = json.loads(line)
        except ValueError:
            if n == len(lines) + 1:
                good -= len(line) + 1
                break
            raise ValueError(f"results file {path!r}: line {n} is not JSON") from None
        if not (isinstance(r, dict) and isinstance(r.get("index"), int) and "key" in r):
            raise ValueError(f"results file {path!r}: line {n} is not a row of a set")
        rows.append(r)
    return header, rows, good


class _Results:
    """The open results file of a running sweep."""

    def __init__(self, path, header, sets, keys, resume, rerun_errors):
        self.path = os.fspath(path)
        self.file = open(self.path, "a+b")
        try:
            fcntl.flock(self.file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            self.file.close()
            raise ValueError(f"results file {self.path!r} is being written by another sweep") from None
        try:
            self.done = self._open(header, sets, keys, resume, rerun_errors)
        except BaseException:
            self.file.close()
            raise

    def _open(self, header, sets, keys, resume, rerun_errors):
        if resume:
            old, rows, good = _read_lines(self.path)
        else:
            with open(self.path, "rb") as f:
                _header(f.read(), self.path)
            old = None
        if old is None:
            self.file.truncate(0)
            self._write(header)
            return {}
        for field in ("scene", "steps", "dt"):
            if old.get(field) != header[field]:
                raise ValueError(
                    f"results file {self.path!r} holds another sweep ({field} {old.get(field)!r} there, "
                    f"{header[field]!r} here): give another file, or resume=False to replace it")
        done = {}
        for r in rows:
            i = r["index"]
            if i >= len(sets) or r["key"] != keys[i]:
                here = f"{sets[i]!r} here" if i < len(sets) else f"only {len(sets)} sets here"
                raise ValueError(
                    f"results file {self.path!r} holds another sweep (set {i} is {r.get('params')!r} there, "
                    f"{here}): give another file, or resume=False to replace it")
            done[i] = r
        if rerun_errors:
            done = {i: r for i, r in done.items() if not r.get("error")}
        # Appends start after the last whole line.
        self.file.truncate(good)
        return done

    def _write(self, record):
        self.file.seek(0, os.SEEK_END)
        self.file.write(json.dumps(record, allow_nan=True).encode() + b"\n")
        self.file.flush()

    def add(self, record):
        self._write(record)

    def close(self):
        try:
            os.fsync(self.file.fileno())
        finally:
            self.file.close()


def _frame(labels, sets, rows):
    import pandas

    names, measured = {}, {}
    for p in sets:
        names.update(dict.fromkeys(p))
    for r in rows:
        measured.update(dict.fromkeys(r["values"]))
    records = [{**p, **r["values"], "wall_time": r["wall_time"], "error": r["error"]} for p, r in zip(sets, rows)]
    columns = list(names) + list(measured) + list(RESERVED)
    return pandas.DataFrame.from_records(records, index=labels, columns=columns)


def read_results(path):
    """The rows of a results file as a DataFrame indexed by set number, in set
    order (the newest row of a set when it has several)."""
    header, rows, _ = _read_lines(os.fspath(path))
    if header is None:
        raise ValueError(f"{os.fspath(path)!r} is empty: not a zarvo.sweep results file")
    latest = {}
    for r in rows:
        latest[r["index"]] = r
    order = sorted(latest)
    return _frame(order, [latest[i]["params"] for i in order], [latest[i] for i in order])


# --- the sweep -----------------------------------------------------------------


def _progress(enabled, total, initial):
    if enabled and sys.stderr.isatty():
        try:
            from tqdm import tqdm
        except ImportError:
            tqdm = None
        if tqdm is not None:
            return tqdm(total=total, initial=initial, unit="set", desc="sweep", file=sys.stderr,
                        dynamic_ncols=True)
    return None


def _connect(scheduler, workers, count):
    """(client, cluster, scratch): a new LocalCluster, its client and its
    workers' scratch directory, or a client of the given scheduler (cluster
    and scratch None)."""
    import distributed

    if isinstance(scheduler, distributed.Client):
        return scheduler, None, None
    if scheduler is not None:
        return distributed.Client(scheduler, set_as_default=False), None, None
    if workers is None:
        workers = len(os.sched_getaffinity(0))
    workers = max(1, min(workers, count))
    scratch = tempfile.mkdtemp(prefix="zarvo-sweep-")
    try:
        # The scheduler gives up on a set at the first death of a worker
        # holding it; the sweep then tells the set that was running from
        # those that waited (see _run_sets). No shuffle extension: the sweep
        # has no use for it, and its close fails on workers stopped early.
        cluster = distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True,
            silence_logs=logging.CRITICAL, local_directory=scratch, extensions={},
            scheduler_kwargs={"allowed_failures": 0, "dashboard": False}, dashboard_address=":0")
    except BaseException:
        shutil.rmtree(scratch, ignore_errors=True)
        raise
    try:
        return distributed.Client(cluster, set_as_default=False), cluster, scratch
    except BaseException:
        cluster.close()
        shutil.rmtree(scratch, ignore_errors=True)
        raise


# How many times a set that was only waiting on a worker when it died is
# handed out again before the sweep gives up on it.
_WAITING_DEATHS = 10


def _task(scene, params, steps, dt, seed, marker):
    """run_set on a worker; on the sweep's own cluster, a marker file exists
    while the scene runs, so that a worker's death is put down to the set it
    was running, not to those that waited behind it."""
    if marker is None:
        return run_set(scene, params, steps, dt, seed)
    open(marker, "wb").close()
    out = run_set(scene, params, steps, dt, seed)
    os.remove(marker)
    return out


def _failure(exc):
    import distributed

    if isinstance(exc, distributed.KilledWorker):
        runs = exc.allowed_failures + 1
        return f"worker died {runs} time{'s' if runs > 1 else ''} holding this set"
    return f"{_describe(exc)} (raised by the worker outside the scene)"


def run(scene, params, steps, dt, *, scheduler=None, workers=None, results=None, resume=True,
        rerun_errors=False, retries=3, progress=True, seed="seed"):
    """Runs ``scene`` for every parameter set on a Dask cluster and returns a
    pandas DataFrame of the results, one row per set in the order of
    ``params``.

    - ``scene(p, steps, dt)`` builds a world from the set ``p`` and returns a
      ``Simulation`` (the sweep steps it ``steps`` times and measures) or a
      dict of measured values (see the module's documentation).
    - ``params``: a list of dicts or a DataFrame (its index becomes the
      result's), one parameter set each; values are numbers, bools, strings,
      None, or lists and dicts of these.
    - ``scheduler``: None starts a ``LocalCluster`` of ``workers`` processes
      of one thread (all the cores this process may use by default, at most
      one per set), closed at the end; an address ("tcp://host:8786") or a
      ``distributed.Client`` uses that cluster, whose workers must import
      zarvo.
    - ``results``: a path; every row is appended to it as it arrives, and
      with ``resume`` (the default) only the sets without a row there run
      (and those whose row holds an error, with ``rerun_errors``).
    - ``retries``: how many times a set is run again after its worker died
      running it, on the cluster the sweep starts; past that its error is
      "worker died running this set N times".
    - ``progress``: a progress bar on the terminal (none when standard error
      is not one).
    - ``seed``: the name of the parameter that seeds a set's random numbers;
      sets without it are seeded from their hash.

    The result's columns are the parameters, the measured values,
    ``wall_time`` (seconds the set took in its worker) and ``error`` ("" for
    a set that ran). A set that raised has its error message and no measured
    values; the sweep itself raises only for bad arguments, a results file of
    another sweep, or a cluster it cannot reach. An interrupted sweep (Ctrl-C)
    cancels what is left and keeps the rows written so far.
    """
    if not callable(scene):
        raise TypeError("scene must be callable: scene(p, steps, dt)")
    if isinstance(steps, bool) or not isinstance(steps, numbers.Integral) or steps < 0:
        raise ValueError(f"steps must be a non-negative integer, not {steps!r}")
    if isinstance(dt, bool) or not isinstance(dt, numbers.Real) or not (math.isfinite(dt) and dt > 0):
        raise ValueError(f"dt must be a positive finite number, not {dt!r}")
    if isinstance(retries, bool) or not isinstance(retries, numbers.Integral) or retries < 0:
        raise ValueError(f"retries must be a non-negative integer, not {retries!r}")
    dist = sys.modules.get("distributed")  # loaded if a Client was made
    if scheduler is not None and not isinstance(scheduler, str) and not (dist and isinstance(scheduler, dist.Client)):
        raise TypeError("scheduler must be None, an address such as 'tcp://host:8786' or a "
                        "distributed.Client")
    if workers is not None:
        if scheduler is not None:
            raise ValueError("workers sets the size of the cluster the sweep starts; it cannot be "
                             "given with a scheduler")
        if isinstance(workers, bool) or not isinstance(workers, numbers.Integral) or workers < 1:
            raise ValueError(f"workers must be a positive integer, not {workers!r}")
    steps, dt = int(steps), float(dt)
    labels, sets = _sets(params, seed)
    keys = [set_key(p) for p in sets]
    seeds = [set_seed(p, seed) for p in sets]

    rows = [None] * len(sets)
    store = None
    if results is not None:
        header = {"format": _FORMAT, "scene": _scene_name(scene), "steps": steps, "dt": dt}
        store = _Results(results, header, sets, keys, resume, rerun_errors)
        for i, r in store.done.items():
            rows[i] = r
    try:
        todo = [i for i, r in enumerate(rows) if r is None]
        errors = sum(1 for r in rows if r is not None and r["error"])
        bar = _progress(progress, len(sets), len(sets) - len(todo))
        try:
            if todo:
                _run_sets(scene, sets, keys, seeds, steps, dt, todo, rows, store, bar, errors,
                          scheduler, workers, int(retries))
        finally:
            if bar is not None:
                bar.close()
    finally:
        if store is not None:
            store.close()
    return _frame(labels, sets, rows)


def _results(client, done):
    """(future, result or exception) of each future as it finishes."""
    for batch in done.batches():
        ready = {f.key: f for f in batch if f.status == "finished"}
        got = client.gather(ready, errors="skip") if ready else {}
        for f in batch:
            out = got.get(f.key)
            if out is None:
                # It failed, or its result was lost with its worker (before or
                # during the gather) and is being computed again: wait for it.
                try:
                    out = f.result()
                except Exception as exc:  # its failure, KilledWorker, or cancelled
                    out = exc
            yield f, out


def _run_sets(scene, sets, keys, seeds, steps, dt, todo, rows, store, bar, errors, scheduler, workers,
              retries):
    import distributed

    client, cluster, scratch = _connect(scheduler, workers, len(todo))
    futures = {}
    deaths, waits = {}, {}
    names = set().union(*sets)
    # Results are fetched here, a batch of finished sets at a time, rather
    # than by as_completed itself: a result lost with its worker before it was
    # fetched is computed again, and a failure of that second run must reach
    # this loop as any other (gather then leaves it out).
    done = distributed.as_completed(loop=client.loop)

    def submit(indices):
        # One call for many sets: the scheduler takes them in one message.
        tasks = [f"zarvo-sweep-{keys[i]}-{i}-{os.urandom(4).hex()}" for i in indices]
        markers = [None if scratch is None else os.path.join(scratch, key) for key in tasks]
        fs = client.map(_task, [scene] * len(indices), [sets[i] for i in indices], [steps] * len(indices),
                        [dt] * len(indices), [seeds[i] for i in indices], markers, key=tasks, pure=False)
        for i, f in zip(indices, fs):
            futures[f] = i
            done.add(f)

    try:
        submit(todo)
        for f, out in _results(client, done):
            i = futures.pop(f)
            if not isinstance(out, BaseException):
                values, wall, error, tb = out
            else:
                exc = out
                values, wall, error, tb = {}, None, _failure(exc), ""
                if scratch is not None and isinstance(exc, distributed.KilledWorker):
                    marker = os.path.join(scratch, f.key)
                    if os.path.exists(marker):
                        os.remove(marker)
                        deaths[i] = deaths.get(i, 0) + 1
                        again = deaths[i] <= retries
                        n = deaths[i]
                        error = f"worker died running this set {n} time{'s' if n > 1 else ''}"
                    else:
                        waits[i] = waits.get(i, 0) + 1
                        again = waits[i] <= _WAITING_DEATHS
                        error = f"worker died {waits[i]} times while this set waited on it"
                    if again:
                        f.release()
                        submit([i])
                        continue
            f.release()
            clash = next((name for name in values if name in names), None)
            if clash is not None:
                # Another set's parameter: the columns would collide.
                values, error = {}, f"ValueError: the measured value {clash!r} has the name of a parameter"
            row = {"index": i, "key": keys[i], "params": sets[i], "values": values, "wall_time": wall,
                   "error": error}
            if tb:
                row["traceback"] = tb
            rows[i] = row
            if store is not None:
                store.add(row)
            if bar is not None:
                errors += bool(error)
                bar.update(1)
                if errors:
                    bar.set_postfix(errors=errors, refresh=False)
    finally:
        if futures:
            client.cancel(list(futures))
        if cluster is not None:
            client.close()
            cluster.close()
            shutil.rmtree(scratch, ignore_errors=True)
        elif not isinstance(scheduler, distributed.Client):
            client.close()
