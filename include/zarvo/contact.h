/* Zarvo: contacts as constraints. The host turns each contact point found by
 * collision detection into a contact joint for one step; the surface record
 * says how the two surfaces interact there (friction, restitution, softness,
 * surface motion, slip). */
#ifndef ZARVO_CONTACT_H
#define ZARVO_CONTACT_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Bits of dSurfaceParameters.mode. */
enum {
    dContactMu2 = 0x001,     /* the second friction direction uses mu2 */
    dContactFDir1 = 0x002,   /* the first friction direction is dContact.fdir1 */
    dContactBounce = 0x004,  /* restitution on the normal row */
    dContactSoftERP = 0x008, /* the normal row uses soft_erp */
    dContactSoftCFM = 0x010, /* the normal row uses soft_cfm */
    dContactMotion1 = 0x020, /* the first friction direction moves at motion1 */
    dContactMotion2 = 0x040, /* the second friction direction moves at motion2 */
    dContactMotionN = 0x080, /* the surfaces separate at motionN */
    dContactSlip1 = 0x100,   /* force-dependent slip slip1 in the first direction */
    dContactSlip2 = 0x200,   /* force-dependent slip slip2 in the second direction */

    dContactApprox0 = 0x0000,   /* friction bounds are constant forces +-mu, whatever the load */
    dContactApprox1_1 = 0x1000, /* first direction: bound mu times the normal force */
    dContactApprox1_2 = 0x2000, /* second direction: likewise */
    dContactApprox1 = 0x3000    /* both directions: the friction pyramid */
};

/* How two surfaces behave where they touch. Fields other than mode and mu
 * are read only when their mode bit is set. */
typedef struct dSurfaceParameters {
    int mode;         /* dContact... bits */
    dReal mu;         /* friction coefficient (first direction, and second without
                         dContactMu2); 0 frictionless, dInfinity never slips;
                         negative values are taken as 0 */
    dReal mu2;        /* friction coefficient of the second direction (dContactMu2) */
    dReal bounce;     /* restitution, 0 (none) to 1 (full) (dContactBounce) */
    dReal bounce_vel; /* smallest approach speed that bounces; negative: never */
    dReal soft_erp;   /* error reduction of the normal row (dContactSoftERP) */
    dReal soft_cfm;   /* constraint force mixing of the normal row (dContactSoftCFM) */
    dReal motion1;    /* surface velocity along the first friction direction */
    dReal motion2;    /* surface velocity along the second friction direction */
    dReal motionN;    /* surface velocity along the normal */
    dReal slip1;      /* force-dependent slip (velocity per unit force), first direction */
    dReal slip2;      /* the same, second direction */
} dSurfaceParameters;

/* One contact as the host hands it to dJointCreateContact: the surface, the
 * point (the joint pushes the first body along geom.normal and the second
 * against it; geom.depth is the penetration) and, with dContactFDir1, the
 * first friction direction: a world unit vector normal to geom.normal. */
typedef struct dContact {
    dSurfaceParameters surface;
    dContactGeom geom;
    dVector3 fdir1;
} dContact;

/* A contact joint for one step, holding a copy of *c. group may be null; a
 * contact joint normally lives in a group that is emptied after the step.
 * Attach it with dJointAttach to the bodies of the two geoms in the order of
 * c->geom.g1, c->geom.g2 (null for a geom without a body): attached the other
 * way round it pulls the bodies into each other. */
ZARVO_API dJointID dJointCreateContact(dWorldID w, dJointGroupID group, const dContact* c);

ZARVO_END_C

#endif
