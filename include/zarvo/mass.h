/* Zarvo: mass records of rigid bodies and the operations that build and
 * transform them. None of these functions allocates memory. */
#ifndef ZARVO_MASS_H
#define ZARVO_MASS_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

struct dMass;
typedef struct dMass dMass;

/* Returns 1 when the record describes a physically possible body: positive
 * mass, positive definite inertia, and a positive definite inertia about the
 * centre of mass as well. Otherwise reports why through the message channel
 * and returns 0. */
ZARVO_API int dMassCheck(const dMass* m);

/* Clears every stored element, spares included. */
ZARVO_API void dMassSetZero(dMass* m);

/* Sets the record from explicit values: the centre of mass (cgx, cgy, cgz)
 * and the six distinct elements of the symmetric inertia tensor about the
 * body's point of reference. */
ZARVO_API void dMassSetParameters(dMass* m, dReal themass, dReal cgx, dReal cgy, dReal cgz,
                                  dReal I11, dReal I22, dReal I33, dReal I12, dReal I13, dReal I23);

/* Solid sphere centred on the point of reference. */
ZARVO_API void dMassSetSphere(dMass* m, dReal density, dReal radius);
ZARVO_API void dMassSetSphereTotal(dMass* m, dReal total_mass, dReal radius);

/* Capsule: a cylinder of the given length with a hemispherical cap of the
 * same radius on each end. direction is 1, 2 or 3 for the body's x, y or z
 * axis, along which the shape's long axis lies. */
ZARVO_API void dMassSetCapsule(dMass* m, dReal density, int direction, dReal radius, dReal length);
ZARVO_API void dMassSetCapsuleTotal(dMass* m, dReal total_mass, int direction, dReal radius,
                                    dReal length);
/* Older names of the two capsule operations. */
ZARVO_API void dMassSetCappedCylinder(dMass* m, dReal density, int direction, dReal radius,
                                      dReal length);
ZARVO_API void dMassSetCappedCylinderTotal(dMass* m, dReal total_mass, int direction, dReal radius,
                                           dReal length);

/* Solid cylinder; direction as for the capsule. */
ZARVO_API void dMassSetCylinder(dMass* m, dReal density, int direction, dReal radius, dReal length);
ZARVO_API void dMassSetCylinderTotal(dMass* m, dReal total_mass, int direction, dReal radius,
                                     dReal length);

/* Solid box with full side lengths lx, ly, lz. */
ZARVO_API void dMassSetBox(dMass* m, dReal density, dReal lx, dReal ly, dReal lz);
ZARVO_API void dMassSetBoxTotal(dMass* m, dReal total_mass, dReal lx, dReal ly, dReal lz);

/* Rescales the record to a new total mass, keeping the shape of the
 * distribution. */
ZARVO_API void dMassAdjust(dMass* m, dReal newmass);

/* Moves the mass distribution by (x, y, z) in the body frame. */
ZARVO_API void dMassTranslate(dMass* m, dReal x, dReal y, dReal z);

/* Rotates the mass distribution by R about the point of reference. */
ZARVO_API void dMassRotate(dMass* m, const dMatrix3 R);

/* Adds the distribution b into a. */
ZARVO_API void dMassAdd(dMass* a, const dMass* b);

/* Triangle meshes ------------------------------------------------------- */

/* The mass of the closed triangle mesh of trimesh geom g as it is placed now,
 * in world coordinates: the centre of mass is the placed mesh's centroid and
 * the inertia is about the world origin. Triangles must be wound
 * counterclockwise seen from outside; the other winding gives a negative
 * mass, which the check reports. */
ZARVO_API void dMassSetTrimesh(dMass* m, dReal density, dGeomID g);
/* The same, scaled to the given total mass. */
ZARVO_API void dMassSetTrimeshTotal(dMass* m, dReal total_mass, dGeomID g);

/* The mass record: total mass, centre of mass relative to the body's point
 * of reference (body frame; the fourth element is a spare holding 0), and
 * the inertia tensor about the point of reference in rows of four. */
struct dMass {
    dReal mass;
    dVector3 c;
    dMatrix3 I;

#ifdef __cplusplus
    dMass() {
        dMassSetZero(this);
    }

    void setZero() {
        dMassSetZero(this);
    }
    void setParameters(dReal themass, dReal cgx, dReal cgy, dReal cgz, dReal I11, dReal I22,
                       dReal I33, dReal I12, dReal I13, dReal I23) {
        dMassSetParameters(this, themass, cgx, cgy, cgz, I11, I22, I33, I12, I13, I23);
    }
    void setSphere(dReal density, dReal radius) {
        dMassSetSphere(this, density, radius);
    }
    void setSphereTotal(dReal total, dReal radius) {
        dMassSetSphereTotal(this, total, radius);
    }
    void setCapsule(dReal density, int direction, dReal radius, dReal length) {
        dMassSetCapsule(this, density, direction, radius, length);
    }
    void setCapsuleTotal(dReal total, int direction, dReal radius, dReal length) {
        dMassSetCapsuleTotal(this, total, direction, radius, length);
    }
    void setCylinder(dReal density, int direction, dReal radius, dReal length) {
        dMassSetCylinder(this, density, direction, radius, length);
    }
    void setCylinderTotal(dReal total, int direction, dReal radius, dReal length) {
        dMassSetCylinderTotal(this, total, direction, radius, length);
    }
    void setBox(dReal density, dReal lx, dReal ly, dReal lz) {
        dMassSetBox(this, density, lx, ly, lz);
    }
    void setBoxTotal(dReal total, dReal lx, dReal ly, dReal lz) {
        dMassSetBoxTotal(this, total, lx, ly, lz);
    }
    void adjust(dReal newmass) {
        dMassAdjust(this, newmass);
    }
    void translate(dReal x, dReal y, dReal z) {
        dMassTranslate(this, x, y, z);
    }
    void rotate(const dMatrix3 R) {
        dMassRotate(this, R);
    }
    void add(const dMass* b) {
        dMassAdd(this, b);
    }
    void setTrimesh(dReal density, dGeomID g) {
        dMassSetTrimesh(this, density, g);
    }
    void setTrimeshTotal(dReal total, dGeomID g) {
        dMassSetTrimeshTotal(this, total, g);
    }
#endif
};

ZARVO_END_C

#endif
