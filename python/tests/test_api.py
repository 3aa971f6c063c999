"""The objects of the package against geometry and physics worked out by
hand: properties, batch state, joints of every type, geoms of every class,
spaces of every kind."""

import math
import pickle
import re

import numpy as np
import pytest

import zarvo


@pytest.fixture
def world():
    return zarvo.World(gravity=(0, 0, -9.81))


WORLD_PROPERTIES = [
    ("gravity", (1.0, -2.0, 3.0)),
    ("erp", 0.4),
    ("cfm", 1e-6),
    ("quick_step_iterations", 7),
    ("quick_step_w", 1.2),
    ("quick_step_warm_start", 0.75),
    ("contact_max_correcting_velocity", 3.5),
    ("contact_surface_layer", 0.001),
    ("auto_disable", True),
    ("auto_disable_time", 2.0),
    ("auto_disable_steps", 12),
    ("auto_disable_linear_threshold", 0.05),
    ("auto_disable_angular_threshold", 0.02),
    ("linear_damping", 0.1),
    ("angular_damping", 0.2),
    ("max_angular_speed", 50.0),
]


@pytest.mark.parametrize("name,value", WORLD_PROPERTIES)
def test_world_properties_round_trip(name, value):
    w = zarvo.World(**{name: value})
    got = getattr(w, name)
    np.testing.assert_allclose(got, value, rtol=1e-12)
    if isinstance(got, np.ndarray):
        assert got.dtype == np.float64


def test_body_state(world):
    b = zarvo.Body(world, position=[1, 2, 3], linear_velocity=np.array([0.5, 0, 0], np.float32))
    assert b.position.dtype == np.float64 and b.position.shape == (3,)
    np.testing.assert_array_equal(b.position, (1, 2, 3))
    np.testing.assert_array_equal(b.linear_velocity, (0.5, 0, 0))
    # Orientation: a quaternion, a matrix and the helpers agree.
    q = zarvo.quaternion_from_axis_angle((0, 0, 1), math.pi / 2)
    b.quaternion = q * 3  # normalized by the engine
    np.testing.assert_allclose(b.quaternion, q, atol=1e-15)
    np.testing.assert_allclose(b.rotation, [[0, -1, 0], [1, 0, 0], [0, 0, 1]], atol=1e-15)
    np.testing.assert_allclose(b.rotation, zarvo.rotation_from_quaternion(q), atol=1e-15)
    np.testing.assert_allclose(b.point_to_world((1, 0, 0)), (1, 3, 3), atol=1e-15)
    np.testing.assert_allclose(b.vector_from_world((0, 1, 0)), (1, 0, 0), atol=1e-15)
    b.angular_velocity = (0, 0, 2)
    np.testing.assert_allclose(b.point_velocity((1, 0, 0), relative=True), (0.5 - 2, 0, 0), atol=1e-15)
    # Forces accumulate until the step, then clear.
    b.add_force((0, 0, 1))
    b.add_force((1, 0, 0), relative=True)  # body x is world y
    np.testing.assert_allclose(b.force, (0, 1, 1), atol=1e-15)
    world.step(0.01)
    np.testing.assert_array_equal(b.force, (0, 0, 0))
    # A body without gravity, or disabled, does not fall.
    still = zarvo.Body(world, gravity_mode=False, position=(0, 0, 5))
    off = zarvo.Body(world, position=(0, 0, 5))
    off.enabled = False
    world.step(0.1)
    assert still.position[2] == 5 and off.position[2] == 5
    assert re.match(r"<zarvo\.Body at \(0, 0, 5\)>", repr(still))


def test_mass_records():
    r, rho = 0.3, 800.0
    m = zarvo.Mass.sphere(rho, r)
    assert m.mass == pytest.approx(rho * 4 / 3 * math.pi * r**3)
    np.testing.assert_allclose(m.inertia, np.eye(3) * 0.4 * m.mass * r * r)
    box = zarvo.Mass.box_total(12, (1, 2, 3))
    np.testing.assert_allclose(np.diag(box.inertia), [13, 10, 5])  # m (b^2 + c^2) / 12, ...
    both = box + zarvo.Mass.sphere_total(4, 1).translate((4, 0, 0))
    assert both.mass == 16
    np.testing.assert_allclose(both.center, (1, 0, 0))
    assert both.check() and not zarvo.Mass().check()
    assert zarvo.Mass.cylinder(1, 3, 1, 2).mass == pytest.approx(2 * math.pi)
    # A closed unit cube mesh centred at (1, 0, 0): the box's mass, with the
    # inertia moved by the parallel-axis theorem.
    v = np.array([[x, y, z] for x in (-0.5, 0.5) for y in (-0.5, 0.5) for z in (-0.5, 0.5)]) + (1, 0, 0)
    f = [[0, 1, 3], [0, 3, 2], [4, 6, 7], [4, 7, 5], [0, 4, 5], [0, 5, 1],
         [2, 3, 7], [2, 7, 6], [0, 2, 6], [0, 6, 4], [1, 5, 7], [1, 7, 3]]
    mesh = zarvo.Mass.trimesh(1000, zarvo.TriMesh(None, zarvo.TriMeshData(v, f)))
    assert mesh.mass == pytest.approx(1000)
    np.testing.assert_allclose(mesh.center, (1, 0, 0), atol=1e-12)
    np.testing.assert_allclose(mesh.inertia, np.diag([1000 / 6, 1000 / 6 + 1000, 1000 / 6 + 1000]), atol=1e-9)


def test_batch_state(world):
    bodies = [zarvo.Body(world, position=(i, 0, 0)) for i in range(5)]
    geoms = [zarvo.Sphere(None, body=b) for b in bodies]
    arr = zarvo.BodyArray(bodies)
    assert len(arr) == 5 and arr[-1] is bodies[4]
    p = np.arange(15, dtype=np.int32).reshape(5, 3)
    arr.positions = p
    np.testing.assert_array_equal(arr.positions, p)
    np.testing.assert_array_equal(geoms[3].position, p[3])  # geoms follow their bodies
    q = np.tile(zarvo.quaternion_from_axis_angle((1, 0, 0), 0.3), (5, 1))
    arr.quaternions = q
    np.testing.assert_allclose(arr.quaternions, q, atol=1e-15)
    np.testing.assert_allclose(arr.rotations[2], zarvo.rotation_from_quaternion(q[2]), atol=1e-15)
    arr.rotations = np.broadcast_to(np.eye(3), (5, 3, 3))
    np.testing.assert_allclose(arr.quaternions, np.tile((1, 0, 0, 0), (5, 1)), atol=1e-15)
    v = np.random.default_rng(1).normal(size=(5, 3))
    arr.linear_velocities = v
    arr.angular_velocities = -v
    np.testing.assert_array_equal(arr.linear_velocities, v)
    np.testing.assert_array_equal(arr.angular_velocities, -v)
    arr.add_forces(np.ones((5, 3)))
    np.testing.assert_array_equal(bodies[1].force, (1, 1, 1))
    assert arr.enabled.dtype == bool and arr.enabled.all()
    # world.bodies lists every body in creation order, the same objects.
    assert [b for b in world.bodies] == bodies
    np.testing.assert_array_equal(world.bodies.positions, p)


def test_joint_of_every_type(world):
    b1 = zarvo.Body(world, position=(0, 0, 0))
    b2 = zarvo.Body(world, position=(1, 0, 0))
    made = {
        "Ball": zarvo.BallJoint(world, b1, b2),
        "Hinge": zarvo.HingeJoint(world, b1, b2),
        "Slider": zarvo.SliderJoint(world, b1, b2),
        "Contact": zarvo.ContactJoint(world, zarvo.ContactGeom((0, 0, 0), (0, 0, 1), 0), body1=b1),
        "Universal": zarvo.UniversalJoint(world, b1, b2),
        "Hinge2": zarvo.Hinge2Joint(world, b1, b2),
        "Fixed": zarvo.FixedJoint(world, b1, b2),
        "Null": zarvo.NullJoint(world, b1, b2),
        "AMotor": zarvo.AMotorJoint(world, b1, b2),
        "LMotor": zarvo.LMotorJoint(world, b1, b2),
        "Plane2D": zarvo.Plane2DJoint(world, b1),
        "PR": zarvo.PRJoint(world, b1, b2),
        "PU": zarvo.PUJoint(world, b1, b2),
        "Piston": zarvo.PistonJoint(world, b1, b2),
    }
    for name, j in made.items():
        assert j.type_name == name and j.type == getattr(zarvo, "JOINT_" + name)
        assert type(j).__name__ == name + "Joint" and repr(j) == f"<zarvo.{name}Joint>"
        assert j.body1 is b1 and j.body2 is (None if name in ("Contact", "Plane2D") else b2)
    assert set(made.values()) == set(world.joints) and len(b1.joints) == 14
    for j in made.values():
        j.destroy()
    assert world.joints == [] and not made["Ball"].alive


def test_hinge_and_slider_measure_their_bodies(world):
    b1 = zarvo.Body(world)
    b2 = zarvo.Body(world, position=(0, 0, 1))
    hinge = zarvo.HingeJoint(world, b1, b2, anchor=(0, 0, 0.5), axis=(0, 0, 1))
    # The angle is that of body 1 relative to body 2.
    b2.quaternion = zarvo.quaternion_from_axis_angle((0, 0, 1), 0.4)
    assert hinge.angle == pytest.approx(-0.4)
    np.testing.assert_allclose(hinge.axis, (0, 0, 1))
    np.testing.assert_allclose(hinge.anchor, (0, 0, 0.5))
    hinge.destroy()
    b2.quaternion = (1, 0, 0, 0)
    slider = zarvo.SliderJoint(world, b1, b2, axis=(0, 0, 1))
    b2.position = (0, 0, 1.25)
    assert slider.position == pytest.approx(-0.25)
    # Limits and motors as properties and by name.
    slider.hi_stop = 0.5
    slider.set_param("lo_stop", -0.5)
    assert slider.get_param(zarvo.PARAM_HI_STOP) == 0.5 and slider.lo_stop == -0.5
    u = zarvo.UniversalJoint(world, b1, b2, anchor=(0, 0, 0.5), axis1=(1, 0, 0), axis2=(0, 1, 0))
    u.vel2 = 1.5
    assert u.get_param("vel", axis=2) == 1.5 and u.vel == 0


def test_joint_feedback_holds_a_hanging_body(world):
    bob = zarvo.Body(world, mass=zarvo.Mass.sphere_total(2.0, 0.1), position=(0, 0, -1))
    j = zarvo.BallJoint(world, bob, None, anchor=(0, 0, 0), feedback_enabled=True)
    assert j.feedback.force1.tolist() == [0, 0, 0]
    world.step(0.01)
    # At rest below its anchor, the joint carries the bob's weight.
    np.testing.assert_allclose(j.feedback.force1, (0, 0, 2 * 9.81), rtol=1e-6, atol=1e-9)
    j.feedback_enabled = False
    assert j.feedback is None


def test_motors_and_the_plane_joint(world):
    b = zarvo.Body(world, mass=zarvo.Mass.sphere(1000, 0.1), position=(0, 0, 0), linear_velocity=(1, 0, 1))
    zarvo.Plane2DJoint(world, b)
    for _ in range(20):
        world.step(0.01)
    assert abs(b.position[2]) < 1e-6 and b.position[0] == pytest.approx(0.2)
    am = zarvo.AMotorJoint(world, b, num_axes=3, mode=zarvo.AMOTOR_USER)
    am.set_axis(0, (1, 0, 0), rel=1)
    assert am.num_axes == 3 and am.get_axis_rel(0) == 1 and am.mode == zarvo.AMOTOR_USER
    np.testing.assert_allclose(am.get_axis(0), (1, 0, 0))
    lm = zarvo.LMotorJoint(world, b, num_axes=1)
    lm.set_axis(0, (0, 1, 0))
    lm.vel = 2.0
    lm.fmax = 1e6
    am.destroy()
    world.step(0.01)
    assert b.linear_velocity[1] == pytest.approx(2.0, rel=1e-6)


def test_sphere_and_box_contacts_follow_the_geometry():
    plane = zarvo.Plane(None, normal=(0, 0, 2), offset=1)  # z = 0.5
    np.testing.assert_allclose(plane.params, (0, 0, 1, 0.5))
    ball = zarvo.Sphere(None, radius=0.5, position=(1, 2, 0.8))
    (c,) = zarvo.collide(ball, plane, 4)
    assert c.depth == pytest.approx(0.2) and c.g1 is ball and c.g2 is plane
    np.testing.assert_allclose(c.normal, (0, 0, 1))
    np.testing.assert_allclose(c.position, (1, 2, 0.3))
    assert ball.point_depth((1, 2, 0.4)) == pytest.approx(0.1)
    box = zarvo.Box(None, lengths=(2, 4, 6), position=(0, 0, 10))
    assert box.point_depth((0, 0, 10)) == pytest.approx(1)
    np.testing.assert_allclose(box.aabb, (-1, 1, -2, 2, 7, 13))
    assert zarvo.collide(ball, box) == []
    arrays = zarvo.collide(ball, plane, 4, arrays=True)
    np.testing.assert_allclose(arrays["depths"], [0.2])
    assert arrays["positions"].shape == (1, 3)


def test_ray_convex_mesh_terrain_and_transform():
    target = zarvo.Sphere(None, radius=1, position=(0, 0, 5))
    ray = zarvo.Ray(None, length=10)
    ray.set((0, 0, 0), (0, 0, 1))
    (hit,) = zarvo.collide(ray, target)
    assert hit.depth == pytest.approx(4)  # the distance along the ray
    np.testing.assert_allclose(hit.position, (0, 0, 4))
    ray.length = 3
    assert zarvo.collide(ray, target) == []

    # A unit cube as a convex hull resting 0.1 into the ground.
    planes = [[1, 0, 0, 0.5], [-1, 0, 0, 0.5], [0, 1, 0, 0.5], [0, -1, 0, 0.5], [0, 0, 1, 0.5], [0, 0, -1, 0.5]]
    pts = [[x, y, z] for x in (-0.5, 0.5) for y in (-0.5, 0.5) for z in (-0.5, 0.5)]
    idx = {tuple(p): i for i, p in enumerate(pts)}

    def face(axis, sign):
        corners = [p for p in pts if p[axis] == 0.5 * sign]
        u, v = [k for k in range(3) if k != axis]
        c = sorted(corners, key=lambda p: math.atan2(p[v], p[u]))
        if (sign > 0) != ((u, v) in ((0, 1), (1, 2), (2, 0))):
            c.reverse()
        return [4] + [idx[tuple(p)] for p in c]

    polys = sum((face(a, s) for a, s in ((0, 1), (0, -1), (1, 1), (1, -1), (2, 1), (2, -1))), [])
    cube = zarvo.Convex(None, planes, pts, polys, position=(0, 0, 0.4))
    ground = zarvo.Plane(None)
    contacts = zarvo.collide(cube, ground, 8)
    assert len(contacts) >= 1
    assert all(c.depth == pytest.approx(0.1) for c in contacts)
    assert cube.points.shape == (8, 3)

    # A two-triangle square mesh and a flat terrain under a ball.
    v = [[-2, -2, 0], [2, -2, 0], [2, 2, 0], [-2, 2, 0]]
    mesh = zarvo.TriMesh(None, zarvo.TriMeshData(v, [[0, 1, 2], [0, 2, 3]]))
    assert mesh.triangle_count == 2
    np.testing.assert_allclose(mesh.point(0, 0, 0), (-2, -2, 0))
    ball = zarvo.Sphere(None, radius=0.5, position=(0.3, 0.2, 0.4))
    cs = zarvo.collide(ball, mesh, 4)
    assert cs and all(c.depth == pytest.approx(0.1) for c in cs)
    np.testing.assert_allclose(cs[0].normal, (0, 0, 1), atol=1e-6)
    terrain = zarvo.Heightfield(None, zarvo.HeightfieldData(np.full((5, 5), 0.25), 4, 4), placeable=False)
    ball.position = (0.3, 0.6, 0.1)  # the terrain's heights are along its y
    cs = zarvo.collide(ball, terrain, 4)
    assert cs and cs[0].depth == pytest.approx(0.15)

    # A transform places its sphere at an offset from itself.
    # Contacts name the held geom, or with info=True the transform itself.
    t = zarvo.GeomTransform(None, geom=zarvo.Sphere(None, radius=0.5, position=(0, 0, 2)))
    t.position = (1, 0, 0)
    floor = zarvo.Plane(None, offset=1.75)
    (c,) = zarvo.collide(t, floor, 1)
    assert c.depth == pytest.approx(0.25) and c.g1 is t.geom
    np.testing.assert_allclose(c.position, (1, 0, 1.5))
    t.info = True
    assert zarvo.collide(t, floor, 1)[0].g1 is t


def pairs_of(space):
    found = set()
    space.collide(lambda a, b: found.add(frozenset((a, b))))
    return found


@pytest.mark.parametrize("make", [
    lambda: zarvo.SimpleSpace(),
    lambda: zarvo.HashSpace(levels=(-3, 3)),
    lambda: zarvo.QuadTreeSpace(center=(0, 0, 0), extents=(10, 10, 10), depth=4),
    lambda: zarvo.SweepAndPruneSpace(axis_order=zarvo.SAP_AXES_ZYX),
], ids=["simple", "hash", "quadtree", "sweep"])
def test_every_space_kind_finds_every_touching_pair(make):
    rng = np.random.default_rng(7)
    space = make()
    spheres = [zarvo.Sphere(space, radius=r, position=p)
               for p, r in zip(rng.uniform(-4, 4, (60, 3)), rng.uniform(0.2, 0.8, 60))]
    assert len(space) == 60 and spheres[5] in space and list(space) == spheres
    found = pairs_of(space)
    touching = {frozenset((a, b)) for i, a in enumerate(spheres) for b in spheres[i + 1:]
                if np.linalg.norm(a.position - b.position) < a.radius + b.radius}
    assert touching and touching <= found
    # Every pair offered has overlapping boxes.
    for pair in found:
        a, b = tuple(pair)
        lo = np.maximum(a.aabb[0::2], b.aabb[0::2])
        hi = np.minimum(a.aabb[1::2], b.aabb[1::2])
        assert (lo <= hi).all()
    # Category and collide bits take geoms out of the passes.
    for s in spheres:
        s.collide_bits = 0
    assert pairs_of(space) == set()


def test_nested_spaces_through_collide2():
    top = zarvo.HashSpace()
    inner = zarvo.SimpleSpace(top)
    a = zarvo.Sphere(top, radius=1)
    b = zarvo.Sphere(inner, radius=1, position=(1, 0, 0))
    c = zarvo.Sphere(inner, radius=1, position=(0, 1, 0))
    found = set()

    def near(g1, g2):
        if g1.is_space or g2.is_space:
            zarvo.collide2(g1, g2, near)
        else:
            found.add(frozenset((g1, g2)))

    top.collide(near)
    inner.collide(near)
    assert found == {frozenset((a, b)), frozenset((a, c)), frozenset((b, c))}
    assert set(top.geoms) == {inner, a} and repr(inner) == "<zarvo.SimpleSpace of 2 geoms>"


def test_frame_loop_collides_nested_spaces_and_skips_joined_bodies(world):
    space = zarvo.HashSpace()
    zarvo.Plane(space)
    inner = zarvo.SimpleSpace(space)
    b1 = zarvo.Body(world, mass=zarvo.Mass.box(100, (1, 1, 1)), position=(0, 0, 0.5))
    b2 = zarvo.Body(world, mass=zarvo.Mass.box(100, (1, 1, 1)), position=(0.5, 0, 0.5))
    zarvo.Box(inner, body=b1)
    zarvo.Box(inner, body=b2)
    surface = zarvo.ContactParams(mu=1, approx1=True)
    # The two overlapping boxes push apart, and both stand on the plane.
    n = world.step_frame(space, 0.01, contacts=surface, stepper="direct")
    assert n > 6
    # Joined, they are left alone: only their six contacts with the ground.
    zarvo.FixedJoint(world, b1, b2).set_fixed()
    assert world.step_frame(space, 0.01, contacts=surface, stepper="direct") == 6


def test_world_export_and_reprs(world):
    zarvo.Body(world, position=(1, 2, 3))
    text = world.export_dif("sim")
    assert text.startswith("-- Dynamics Interchange Format v0.1") and "sim" in text
    assert repr(world) == "<zarvo.World with 1 bodies>"
    assert repr(zarvo.ContactParams(mu=0.5, approx1=True)) == "zarvo.ContactParams(mode=0x3000, mu=0.5)"
    p = zarvo.ContactParams(mu=1, bounce=0.5, soft_cfm=1e-5)
    assert p.mode == zarvo.CONTACT_BOUNCE | zarvo.CONTACT_SOFT_CFM and p.bounce == 0.5
    assert "ZARVO_double_precision" in zarvo.configuration()
    # The value types travel between processes.
    q = pickle.loads(pickle.dumps(p))
    assert (q.mode, q.mu, q.bounce, q.soft_cfm) == (p.mode, 1, 0.5, 1e-5)
    box = zarvo.Mass.box(3, (1, 2, 3)).translate((0, 0, 1))
    m = pickle.loads(pickle.dumps(box))
    assert m.mass == 18 and m.center.tolist() == [0, 0, 1]
    np.testing.assert_array_equal(m.inertia, box.inertia)
    zarvo.set_random_seed(42)
    assert zarvo.get_random_seed() == 42
