"""Lifetimes in awkward orders. Each case runs in its own interpreter, so that
a crash fails the case instead of ending the test run; a case ends by
checking that every engine object of the module has been freed."""

import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import gc
import numpy as np
import zarvo

def raises(f, text=""):
    try:
        f()
    except zarvo.Error as e:
        assert text in str(e), (text, str(e))
        return
    raise AssertionError("no zarvo.Error")

def all_freed():
    gc.collect()
    assert zarvo._zarvo._live_records() == 0, zarvo._zarvo._live_records()

SURFACE = zarvo.ContactParams(mu=0.5, approx1=True)
"""


def run_case(code):
    script = PRELUDE + textwrap.dedent(code) + "\nprint('case ok')\n"
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and "case ok" in r.stdout, f"exit {r.returncode}\n{r.stdout}\n{r.stderr}"


CASES = {
    "world dropped before its bodies": """
        w = zarvo.World(gravity=(0, 0, -9.81))
        bodies = [zarvo.Body(w, position=(i, 0, 0)) for i in range(3)]
        del w
        gc.collect()
        assert bodies[0].world.alive and len(bodies[0].world.bodies) == 3
        bodies[0].world.quick_step(0.01)
        del bodies
        all_freed()
    """,
    "bodies dropped: the world keeps them": """
        w = zarvo.World()
        for i in range(5):
            zarvo.Body(w, position=(i, 0, 0))
        gc.collect()
        assert len(w.bodies) == 5 and w.bodies.positions[4, 0] == 4
        b = w.bodies[2]
        assert b is w.bodies[2] and b == w.bodies[2] and hash(b) == hash(w.bodies[2])
        del w
        assert b.world.alive
        del b
        all_freed()
    """,
    "world destroyed: everything in it raises": """
        w = zarvo.World()
        s = zarvo.HashSpace()
        b1, b2 = zarvo.Body(w), zarvo.Body(w, position=(1, 0, 0))
        g = zarvo.Sphere(s, radius=0.5, body=b1)
        j = zarvo.BallJoint(w, b1, b2, anchor=(0.5, 0, 0))
        grp = zarvo.JointGroup()
        jg = zarvo.HingeJoint(w, b1, b2, group=grp)
        arr = w.bodies
        w.destroy()
        raises(lambda: b1.position, "destroyed")
        raises(lambda: j.anchor, "destroyed")
        raises(lambda: jg.angle, "destroyed")
        raises(lambda: arr.positions, "destroyed")
        raises(lambda: w.step(0.01), "destroyed")
        raises(lambda: zarvo.Body(w), "destroyed")
        assert g.body is None and not b1.alive and not w.alive and "destroyed" in repr(b1)
        g.position = (3, 0, 0)
        grp.empty()
        w.destroy()
        b1.destroy()
        del w, s, b1, b2, g, j, grp, jg, arr
        all_freed()
    """,
    "a group emptied: its joints raise": """
        w = zarvo.World()
        b = zarvo.Body(w)
        grp = zarvo.JointGroup()
        joints = [zarvo.BallJoint(w, b, None, group=grp) for _ in range(3)]
        assert len(grp) == 3 and joints[0].group is grp
        raises(joints[0].destroy, "group")
        grp.empty()
        assert len(grp) == 0 and b.joints == []
        for j in joints:
            raises(lambda: j.anchor, "destroyed")
            assert not j.alive
        j2 = zarvo.BallJoint(w, b, None, group=grp)
        del grp
        gc.collect()
        assert j2.group is not None and j2.alive
        del j2, joints, j
        w.quick_step(0.01)
        del w, b
        all_freed()
    """,
    "a group outlives its world": """
        w = zarvo.World()
        b = zarvo.Body(w)
        grp = zarvo.JointGroup()
        zarvo.BallJoint(w, b, None, group=grp)
        del w, b
        gc.collect()
        assert len(grp) == 1
        grp.empty()
        del grp
        all_freed()
    """,
    "a body destroyed: its geoms and joints are detached": """
        w = zarvo.World()
        s = zarvo.SimpleSpace()
        b1, b2 = zarvo.Body(w), zarvo.Body(w, position=(1, 0, 0))
        g = zarvo.Box(s, body=b1)
        j = zarvo.HingeJoint(w, b1, b2, anchor=(0.5, 0, 0), axis=(0, 0, 1))
        b1.destroy()
        assert g.body is None and g in s and j.body1 is None or j.body2 is None
        raises(lambda: b1.position, "destroyed")
        raises(lambda: setattr(g, "body", b1), "destroyed")
        raises(lambda: j.attach(b1, b2), "destroyed")
        assert len(w.bodies) == 1
        w.step_frame(s, 0.01)
        del w, s, b1, b2, g, j
        all_freed()
    """,
    "a space destroyed with cleanup: its geoms, nested ones too, raise": """
        outer = zarvo.HashSpace()
        inner = zarvo.SimpleSpace(outer)
        a = zarvo.Sphere(outer)
        c = zarvo.Box(inner)
        assert inner.space is outer and c.space is inner and len(outer) == 2
        outer.destroy()
        for x in (a, c, inner):
            raises(lambda: x.position, "destroyed")
        raises(lambda: len(outer), "destroyed")
        del outer, inner, a, c, x
        all_freed()
    """,
    "a space destroyed without cleanup: its geoms go free": """
        s = zarvo.HashSpace()
        s.cleanup = False
        a = zarvo.Sphere(s)
        zarvo.Box(s)  # held by nobody but the space
        s.destroy()
        assert a.alive and a.space is None
        a.position = (1, 2, 3)
        del s
        gc.collect()
        assert zarvo._zarvo._live_records() == 1
        del a
        all_freed()
    """,
    "the space kept alive by its geoms": """
        def make():
            s = zarvo.SweepAndPruneSpace()
            return zarvo.Sphere(s, radius=1), zarvo.Sphere(s, radius=1, position=(1, 0, 0))
        a, b = make()
        gc.collect()
        assert a.space is b.space and len(a.space) == 2
        pairs = []
        a.space.collide(lambda g1, g2: pairs.append({g1, g2}))
        assert pairs == [{a, b}]
        del a, pairs
        gc.collect()
        assert len(b.space) == 2
        del b
        all_freed()
    """,
    "geoms moved between spaces": """
        s1, s2 = zarvo.SimpleSpace(), zarvo.HashSpace()
        g = zarvo.Sphere(s1)
        raises(lambda: s2.add(g), "already in a space")
        raises(lambda: s2.remove(g), "not in this space")
        s1.remove(g)
        s2.add(g)
        assert g.space is s2 and g not in s1 and g in s2
        raises(lambda: s1.add(s1), "itself")
        s1.add(zarvo.SimpleSpace())
        inner = s1.geoms[0]
        raises(lambda: inner.add(s1), "inside it")
        del s1
        gc.collect()
        assert not inner.alive or inner.space is None or inner.space.alive
        del s2, g, inner
        all_freed()
    """,
    "transforms and the geoms they hold": """
        s = zarvo.HashSpace()
        inner = zarvo.Sphere(None, radius=0.5)
        t = zarvo.GeomTransform(s, geom=inner, cleanup=True)
        raises(lambda: s.add(inner), "already in")
        raises(lambda: zarvo.GeomTransform(s, geom=inner), "already in")
        del inner
        gc.collect()
        assert t.geom.radius == 0.5
        inner = t.geom
        t.destroy()
        assert not inner.alive
        t2 = zarvo.GeomTransform(s, geom=zarvo.Box(None), cleanup=False)
        held = t2.geom
        t2.destroy()
        assert held.alive and held.space is None
        t3 = zarvo.GeomTransform(s, geom=zarvo.Box(None))
        t3.geom.destroy()
        assert t3.geom is None
        t4 = zarvo.GeomTransform(s, geom=zarvo.Capsule(None), cleanup=True)
        old = t4.geom
        t4.geom = zarvo.Cylinder(None)
        assert not old.alive and t4.geom.geom_class == zarvo.CLASS_CYLINDER
        raises(lambda: setattr(t4, "geom", t4), "itself")
        del s, inner, t, t2, held, t3, t4, old
        all_freed()
    """,
    "mesh and terrain data outlive the names that held them": """
        s = zarvo.SimpleSpace()
        v = np.array([[-5, -5, 0], [5, -5, 0], [5, 5, 0], [-5, 5, 0]], float)
        mesh = zarvo.TriMesh(s, zarvo.TriMeshData(v, [[0, 1, 2], [0, 2, 3]]))
        hf = zarvo.Heightfield(s, zarvo.HeightfieldData(np.zeros((4, 4)), 10, 10), placeable=False)
        gc.collect()
        ball = zarvo.Sphere(None, radius=1, position=(0.5, 0.5, 0.5))
        assert len(zarvo.collide(ball, mesh, 4)) >= 1
        ball.position = (0.5, 0.25, 0.5)
        assert len(zarvo.collide(ball, hf, 4)) >= 1
        assert mesh.data.indices.shape == (2, 3) and hf.data.shape == (4, 4)
        data = mesh.data
        mesh.destroy()
        assert data.vertices.shape == (4, 3)
        del s, mesh, hf, ball, data
        all_freed()
    """,
    "changes refused during a collision pass": """
        w = zarvo.World()
        outer = zarvo.HashSpace()
        inner = zarvo.SimpleSpace(outer)
        b = zarvo.Body(w)
        a = zarvo.Sphere(outer, radius=1, body=b)
        c = zarvo.Sphere(inner, radius=1)
        grp = zarvo.JointGroup()
        seen = []

        def near(g1, g2):
            seen.append((g1, g2))
            raises(g1.destroy, "collision pass")
            raises(g2.destroy, "collision pass")
            raises(lambda: setattr(b, "position", (1, 1, 1)), "collision pass")
            raises(lambda: setattr(a, "radius", 2), "collision pass")
            raises(lambda: zarvo.Sphere(outer), "collision pass")
            raises(lambda: zarvo.Sphere(inner), "collision pass")
            raises(lambda: outer.remove(a), "collision pass")
            raises(lambda: w.quick_step(0.01), "collision pass")
            raises(lambda: w.step_frame(outer, 0.01), "collision")
            raises(b.destroy, "collision pass")
            raises(w.destroy, "collision pass")
            # What the pass does not read stays open: contacts, a free geom.
            zarvo.collide2(g1, g2, lambda x, y: zarvo.collide(x, y, 1))
            zarvo.Sphere(None).destroy()
            b.linear_velocity  # reading is fine
            zarvo.ContactJoint(w, zarvo.ContactGeom((0, 0, 0), (0, 0, 1), 0.1), body1=b, group=grp)

        outer.collide(near)
        assert len(seen) == 1 and len(grp) == 1
        # The pass is over: everything is open again.
        b.position = (0, 0, 0.5)
        c.destroy()
        inner.destroy()
        del w, outer, inner, b, a, c, grp, seen
        all_freed()
    """,
    "an exception in a callback ends the pass and leaves the space open": """
        s = zarvo.SimpleSpace()
        geoms = [zarvo.Sphere(s, radius=1, position=(0.1 * i, 0, 0)) for i in range(4)]
        calls = []

        def near(g1, g2):
            calls.append(1)
            raise ValueError("stop")

        try:
            s.collide(near)
        except ValueError as e:
            assert str(e) == "stop"
        else:
            raise AssertionError("no ValueError")
        assert len(calls) == 1
        geoms[0].destroy()
        s.collide(lambda a, b: None)
        raises(lambda: s.collide(42), "callable")
        del s, geoms
        all_freed()
    """,
    "foreign objects are refused": """
        w1, w2 = zarvo.World(), zarvo.World()
        a, b = zarvo.Body(w1), zarvo.Body(w2)
        raises(lambda: zarvo.BallJoint(w1, a, b), "same world")
        j = zarvo.BallJoint(w1, a)
        raises(lambda: j.attach(b), "same world")
        s = zarvo.SimpleSpace()
        zarvo.Sphere(s, radius=1, body=a)
        zarvo.Sphere(s, radius=1, body=b)
        raises(lambda: w1.step_frame(s, 0.01), "another world")
        raises(lambda: zarvo.BodyArray([a, "b"]), "Body")
        raises(lambda: zarvo.Sphere(a), "space")
        raises(lambda: setattr(s.geoms[0], "body", s), "Body")
        w1.step_frame(s, 0.01) if False else None
        del w1, w2, a, b, j, s
        all_freed()
    """,
    "many worlds made and dropped": """
        for i in range(300):
            w = zarvo.World(gravity=(0, 0, -9.81))
            s = zarvo.HashSpace()
            zarvo.Plane(s)
            for k in range(5):
                zarvo.Box(s, body=zarvo.Body(w, mass=zarvo.Mass.box(1, (1, 1, 1)), position=(2 * k, 0, 2)))
            zarvo.HingeJoint(w, w.bodies[0], w.bodies[1], anchor=(1, 0, 2), axis=(0, 1, 0))
            w.step_frame(s, 0.01, contacts=SURFACE, frames=3)
            if i % 2:
                del s
        del w
        all_freed()
    """,
    "objects made by __new__ without __init__": """
        w = zarvo.World()
        s = zarvo.SimpleSpace()
        for cls in (zarvo.World, zarvo.Body, zarvo.HingeJoint, zarvo.JointGroup, zarvo.Sphere,
                    zarvo.HashSpace, zarvo.GeomTransform):
            u = cls.__new__(cls)
            raises(lambda: repr(u), "__init__")
            if isinstance(u, zarvo.JointGroup):
                raises(lambda: len(u), "__init__")
                raises(u.empty, "__init__")
            else:
                raises(lambda: u.alive, "__init__")
                raises(u.destroy, "__init__")
            if isinstance(u, zarvo.Geom):
                raises(lambda: s.add(u), "__init__")
                raises(lambda: zarvo.collide(u, u), "__init__")
            if isinstance(u, zarvo.Body):
                raises(lambda: zarvo.BallJoint(w, u), "__init__")
                raises(lambda: zarvo.BodyArray([u]), "__init__")
            if isinstance(u, zarvo.World):
                raises(lambda: zarvo.Body(u), "__init__")
                raises(lambda: u.step_frame(s, 0.01), "__init__")
        c = zarvo.ContactGeom.__new__(zarvo.ContactGeom)
        assert c.g1 is None and c.depth == 0
        assert len(zarvo.BodyArray.__new__(zarvo.BodyArray)) == 0
        del w, s, u, c
        all_freed()
    """,
    "objects alive at exit": """
        w = zarvo.World()
        s = zarvo.HashSpace()
        mesh = zarvo.TriMesh(s, zarvo.TriMeshData(np.eye(3), [[0, 1, 2]]))
        g = zarvo.Sphere(s, body=zarvo.Body(w))
        grp = zarvo.JointGroup()
        zarvo.BallJoint(w, g.body, group=grp)
        cycle = [w]
        cycle.append(cycle)
    """,
}


@pytest.mark.parametrize("name", list(CASES))
def test_lifetime_case(name):
    run_case(CASES[name])


def test_random_orders_of_deletion_and_destruction():
    """Builds a scene of every kind of object, then drops and destroys them
    in random orders, stepping and colliding whatever is still alive."""
    run_case("""
        import random

        def build():
            objs = {}
            w = objs["world"] = zarvo.World(gravity=(0, 0, -9.81))
            s = objs["space"] = zarvo.HashSpace()
            objs["inner"] = zarvo.SimpleSpace(s)
            objs["plane"] = zarvo.Plane(s)
            grp = objs["group"] = zarvo.JointGroup()
            bodies = [zarvo.Body(w, mass=zarvo.Mass.sphere(100, 0.2), position=(0.3 * i, 0, 0.5)) for i in range(4)]
            for i, b in enumerate(bodies):
                objs[f"body{i}"] = b
                objs[f"geom{i}"] = zarvo.Sphere(s if i % 2 else objs["inner"], radius=0.2, body=b)
            objs["joint"] = zarvo.HingeJoint(w, bodies[0], bodies[1], anchor=(0.15, 0, 0.5), axis=(0, 1, 0))
            objs["gjoint"] = zarvo.BallJoint(w, bodies[2], bodies[3], group=grp, anchor=(0.75, 0, 0.5))
            objs["transform"] = zarvo.GeomTransform(s, geom=zarvo.Box(None), cleanup=bool(random.getrandbits(1)))
            objs["held"] = objs["transform"].geom
            objs["mesh"] = zarvo.TriMesh(objs["inner"], zarvo.TriMeshData(np.eye(3), [[0, 1, 2]]))
            objs["meshdata"] = objs["mesh"].data
            objs["array"] = zarvo.BodyArray(bodies)
            objs["contact"] = zarvo.collide(objs["geom0"], objs["geom1"], 2)
            return objs

        def poke(objs):
            for name, o in list(objs.items()):
                try:
                    if isinstance(o, zarvo.World):
                        o.step_frame(objs.get("space") or zarvo.SimpleSpace(), 0.01, contacts=SURFACE)
                    elif isinstance(o, zarvo.Space):
                        o.collide(lambda a, b: zarvo.collide(a, b, 1) if not (a.is_space or b.is_space) else None)
                    elif isinstance(o, zarvo.Geom):
                        o.aabb, o.body, o.space
                    elif isinstance(o, zarvo.Joint):
                        o.body1, o.type_name
                    elif isinstance(o, zarvo.BodyArray):
                        o.positions = o.positions
                    elif isinstance(o, zarvo.JointGroup):
                        len(o)
                except zarvo.Error:
                    pass

        for seed in range(150):
            random.seed(seed)
            objs = build()
            names = list(objs)
            random.shuffle(names)
            for name in names:
                o = objs.pop(name)
                if random.random() < 0.5 and hasattr(o, "destroy"):
                    try:
                        o.destroy()
                    except zarvo.Error as e:  # a joint in a group
                        assert "group" in str(e)
                elif random.random() < 0.3 and isinstance(o, zarvo.JointGroup):
                    o.empty()
                del o
                if random.random() < 0.3:
                    gc.collect()
                poke(objs)
            del objs
            all_freed()
    """)
