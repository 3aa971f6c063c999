/* A first program: a ball dropped onto the ground, and the frame loop. */
#include <stdio.h>
#include <zarvo/zarvo.h>

static dWorldID world;
static dJointGroupID contacts;

/* For each pair of geoms that may touch: contact points become joints. */
static void nearCallback(void* data, dGeomID g1, dGeomID g2) {
    dContact c[4];
    int i, n = dCollide(g1, g2, 4, &c[0].geom, sizeof(dContact));
    for (i = 0; i < n; ++i) {
        c[i].surface.mode = dContactApprox1 | dContactBounce;
        c[i].surface.mu = 0.8;          /* friction coefficient */
        c[i].surface.bounce = 0.5;      /* restitution */
        c[i].surface.bounce_vel = 0.1;  /* m/s: slower impacts do not bounce */
        dJointAttach(dJointCreateContact(world, contacts, &c[i]),
                     dGeomGetBody(g1), dGeomGetBody(g2));
    }
    (void)data;
}

int main(void) {
    dSpaceID space; dBodyID ball; dMass m; int step;
    dInitZARVO();
    world = dWorldCreate();
    dWorldSetGravity(world, 0, 0, -9.81);    /* m/s^2: this makes +z up */
    space = dHashSpaceCreate(0);
    contacts = dJointGroupCreate(0);
    dCreatePlane(space, 0, 0, 1, 0);          /* the ground z = 0, no body */
    ball = dBodyCreate(world);
    dMassSetSphereTotal(&m, 1.0, 0.1);        /* 1 kg, radius 0.1 m */
    dBodySetMass(ball, &m);
    dBodySetPosition(ball, 0, 0, 1);
    dGeomSetBody(dCreateSphere(space, 0.1), ball);
    for (step = 1; step <= 120; ++step) {     /* 2 s in steps of 1/60 s */
        dSpaceCollide(space, 0, nearCallback);  /* 1. contacts -> joints */
        dWorldStep(world, 1.0 / 60);            /* 2. advance the world */
        dJointGroupEmpty(contacts);             /* 3. drop the contacts */
        if (step % 30 == 0)
            printf("t = %.1f s  z = %.3f m\n", step / 60.0, dBodyGetPosition(ball)[2]);
    }
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);                     /* and the geoms in it */
    dWorldDestroy(world);                     /* and the bodies in it */
    dCloseZARVO();
    return 0;
}
