"""Python bindings of the Zarvo rigid-body dynamics and collision engine.

A small example::

    import zarvo
    world = zarvo.World(gravity=(0, 0, -9.81))
    space = zarvo.HashSpace()
    ground = zarvo.Plane(space, normal=(0, 0, 1), offset=0)
    ball = zarvo.Body(world, mass=zarvo.Mass.sphere(1000, 0.1), position=(0, 0, 1))
    zarvo.Sphere(space, radius=0.1, body=ball)
    surface = zarvo.ContactParams(mu=0.5, approx1=True)
    for _ in range(120):
        world.step_frame(space, 1 / 60, contacts=surface, max_contacts=4)
    print(ball.position)

Vectors and matrices come back as float64 numpy arrays and are accepted as
any sequence of real numbers. Keyword arguments of constructors set the
properties of the same name. Errors raise zarvo.Error (a RuntimeError);
the engine's non-fatal messages become zarvo.EngineWarning warnings (see
set_message_mode). See python/README.md for the whole interface.
"""

import atexit as _atexit
import collections as _collections

from . import _zarvo
from ._zarvo import *  # noqa: F401,F403
from ._zarvo import Error, EngineWarning, __version__  # noqa: F401

JointFeedback = _collections.namedtuple("JointFeedback", "force1 torque1 force2 torque2")
JointFeedback.__doc__ = "Forces and torques a joint applied to its two bodies in the last step."

_JOINT_ARGS = ("world", "body1", "body2", "group")
_SPACE_ARG = ("space",)

# The keyword arguments each constructor takes itself; any other keyword
# names a property, set once the object exists.
_INIT_ARGS = {
    "World": (),
    "Body": ("world",),
    "JointGroup": (),
    "BallJoint": _JOINT_ARGS,
    "HingeJoint": _JOINT_ARGS,
    "SliderJoint": _JOINT_ARGS,
    "UniversalJoint": _JOINT_ARGS,
    "Hinge2Joint": _JOINT_ARGS,
    "FixedJoint": _JOINT_ARGS,
    "NullJoint": _JOINT_ARGS,
    "AMotorJoint": _JOINT_ARGS,
    "LMotorJoint": _JOINT_ARGS,
    "Plane2DJoint": _JOINT_ARGS,
    "PRJoint": _JOINT_ARGS,
    "PUJoint": _JOINT_ARGS,
    "PistonJoint": _JOINT_ARGS,
    "ContactJoint": ("world", "contact", "surface", "body1", "body2", "group", "fdir1"),
    "Sphere": _SPACE_ARG + ("radius",),
    "Box": _SPACE_ARG + ("lengths",),
    "Plane": _SPACE_ARG + ("normal", "offset"),
    "Capsule": _SPACE_ARG + ("radius", "length"),
    "Cylinder": _SPACE_ARG + ("radius", "length"),
    "Ray": _SPACE_ARG + ("length",),
    "Convex": _SPACE_ARG + ("planes", "points", "polygons"),
    "GeomTransform": _SPACE_ARG + ("geom", "cleanup", "info"),
    "TriMesh": _SPACE_ARG + ("data",),
    "Heightfield": _SPACE_ARG + ("data", "placeable"),
    "SimpleSpace": _SPACE_ARG,
    "HashSpace": _SPACE_ARG,
    "QuadTreeSpace": _SPACE_ARG + ("center", "extents", "depth"),
    "SweepAndPruneSpace": _SPACE_ARG + ("axis_order",),
}


def _settable(cls, name):
    attr = getattr(cls, name, None)
    return isinstance(attr, property) and attr.fset is not None


def _with_properties(cls, own):
    original = cls.__init__

    def __init__(self, *args, **kwargs):
        props = {}
        for key in list(kwargs):
            if key in own:
                continue
            if not _settable(type(self), key):
                raise TypeError(f"{cls.__name__}() got an unexpected keyword argument {key!r}")
            props[key] = kwargs.pop(key)
        original(self, *args, **kwargs)
        try:
            for key, value in props.items():
                setattr(self, key, value)
        except BaseException:
            # A half-made object does not stay behind in its world or space.
            destroy = getattr(self, "destroy", None)
            if destroy is not None:
                destroy()
            raise

    __init__.__doc__ = original.__doc__
    __init__.__name__ = "__init__"
    __init__.__qualname__ = f"{cls.__name__}.__init__"
    cls.__init__ = __init__


for _name, _own in _INIT_ARGS.items():
    _with_properties(getattr(_zarvo, _name), _own)


def _param_property(name, axis):
    def get(self):
        return self.get_param(name, axis)

    def set(self, value):
        self.set_param(name, value, axis)

    return property(get, set, doc=f"Joint parameter {name!r} of axis {axis}.")


# Limit and motor parameters as properties: lo_stop, hi_stop, vel, fmax, ...
# for the first axis, lo_stop2, ... and lo_stop3, ... for the others.
for _cls, _axes in (
    (BallJoint, 1),  # noqa: F405
    (HingeJoint, 1),  # noqa: F405
    (SliderJoint, 1),  # noqa: F405
    (FixedJoint, 1),  # noqa: F405
    (UniversalJoint, 2),  # noqa: F405
    (Hinge2Joint, 2),  # noqa: F405
    (PRJoint, 2),  # noqa: F405
    (PistonJoint, 2),  # noqa: F405
    (PUJoint, 3),  # noqa: F405
    (AMotorJoint, 3),  # noqa: F405
    (LMotorJoint, 3),  # noqa: F405
):
    for _param in PARAM_NAMES:  # noqa: F405
        for _axis in range(1, _axes + 1):
            setattr(_cls, _param if _axis == 1 else f"{_param}{_axis}", _param_property(_param, _axis))

# The compiled classes present themselves as members of this package.
for _name in dir(_zarvo):
    _obj = getattr(_zarvo, _name)
    if isinstance(_obj, type) and getattr(_obj, "__module__", "") == "zarvo._zarvo":
        try:
            _obj.__module__ = "zarvo"
        except (AttributeError, TypeError):
            pass

_atexit.register(_zarvo._shutdown)

__all__ = [n for n in dir(_zarvo) if not n.startswith("_")] + ["JointFeedback"]
