"""The benchmark scenes (pile, pyramid, chain) built through the Python
package with the same engine calls in the same order as the C++ scene
programs, and the state hash those programs print."""

import struct

import numpy as np

import zarvo

STEP = 1.0 / 60.0
DENSITY = 1000.0
SURFACE = zarvo.ContactParams(mu=0.5, approx1=True)


class Scene:
    def __init__(self, name, stepper="quick", size=0):
        self.name = name
        self.stepper = stepper
        self.world = zarvo.World(gravity=(0, -9.81, 0), quick_step_iterations=20)
        self.space = zarvo.HashSpace()
        self.bodies = []
        self.joints = []
        if name == "pile":
            self._pile(size or 10)
        elif name == "pyramid":
            self._pyramid(size or 20)
        elif name == "chain":
            self._chain(size or 100)
        else:
            raise ValueError(name)

    def _box(self, side, pos):
        b = zarvo.Body(self.world, mass=zarvo.Mass.box(DENSITY, (side, side, side)), position=pos)
        zarvo.Box(self.space, lengths=(side, side, side), body=b)
        self.bodies.append(b)
        return b

    def _pile(self, n):
        zarvo.Plane(self.space, normal=(0, 1, 0), offset=0)
        mid = (n - 1) / 2
        for ix in range(n):
            for iy in range(n):
                for iz in range(n):
                    self._box(0.5, (0.6 * (ix - mid), 1.0 + 0.6 * iy, 0.6 * (iz - mid)))

    def _pyramid(self, levels):
        zarvo.Plane(self.space, normal=(0, 1, 0), offset=0)
        for k in range(levels):
            n = levels - k
            for j in range(n):
                self._box(1.0, (1.05 * (j - (n - 1) / 2), 0.5 + k, 0.0))

    def _chain(self, n):
        r, y = 0.1, 30.0
        for i in range(n):
            self.bodies.append(
                zarvo.Body(self.world, mass=zarvo.Mass.sphere(DENSITY, r), position=(0.2 * i + r, y, 0))
            )
        for k in range(n):
            if k == 0:
                j = zarvo.BallJoint(self.world, self.bodies[0], None)
            else:
                j = zarvo.BallJoint(self.world, self.bodies[k - 1], self.bodies[k])
            j.anchor = (0.2 * k, y, 0)
            self.joints.append(j)

    def run(self, frames):
        self.world.step_frame(self.space, STEP, contacts=SURFACE, max_contacts=4,
                              stepper=self.stepper, frames=frames)


def state_hash(bodies):
    """FNV-1a over the bytes of every body's position, rotation (3 rows of 4,
    the fourth of each row zero), linear and angular velocity, as the C++
    hash program computes it."""
    arr = zarvo.BodyArray(bodies)
    pos = arr.positions
    rot = np.zeros((len(arr), 3, 4))
    rot[:, :, :3] = arr.rotations
    lin = arr.linear_velocities
    ang = arr.angular_velocities
    record = np.concatenate([pos, rot.reshape(-1, 12), lin, ang], axis=1)
    data = struct.pack("<%dd" % record.size, *record.ravel())
    h = 1469598103934665603
    for byte in data:
        h = ((h ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h
