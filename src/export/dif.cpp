// The world as dynamics interchange text: a script of nested tables, one
// constructor call per world, body and joint, for debugging and for other
// tools. Nothing in the library reads it back.
//
// The text goes through a small fixed buffer handed to the stream in large
// pieces: a world of thousands of bodies is written without one stream call
// per number and without any heap use. Reals are formatted with to_chars,
// which always uses '.' as the decimal point: a host that switched the C
// locale to one with a decimal comma still gets text a reader can parse.
#include <zarvo/collision.h>
#include <zarvo/contact.h>
#include <zarvo/export.h>
#include <zarvo/joint.h>
#include <zarvo/rotation.h>
#include <zarvo/shapes.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "collision/kernel.h"
#include "core/check.h"
#include "dynamics/world.h"
#include "joints/amotor.h"
#include "joints/ball.h"
#include "joints/base.h"
#include "joints/contact.h"
#include "joints/fixed.h"
#include "joints/hinge.h"
#include "joints/hinge2.h"
#include "joints/lmotor.h"
#include "joints/piston.h"
#include "joints/pr.h"
#include "joints/pu.h"
#include "joints/slider.h"
#include "joints/universal.h"
#include "shapes/records.h"

namespace {

// The writer state. Every line a primitive writes starts with `indent` tabs.
struct PrintingContext {
    FILE* file;
    int precision; // significant digits of reals (enough for a double's 15)
    int indent;

    PrintingContext(FILE* f, int indent0) : file(f), precision(15), indent(indent0), used(0) {}
    ~PrintingContext() { flush(); }
    PrintingContext(const PrintingContext&) = delete;
    PrintingContext& operator=(const PrintingContext&) = delete;

    // ---- raw output ----

    void flush() {
        if (used) fwrite(buf, 1, used, file);
        used = 0;
    }
    // Room for n more characters (n at most kSize).
    char* reserve(std::size_t n) {
        if (used + n > kSize) flush();
        return buf + used;
    }
    void put(const char* s, std::size_t n) {
        if (n > kSize) {
            // Longer than the whole buffer (a very long prefix): straight through.
            flush();
            fwrite(s, 1, n, file);
            return;
        }
        std::memcpy(reserve(n), s, n);
        used += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put(char c) {
        *reserve(1) = c;
        used++;
    }
    void putInt(long long v) {
        char* p = reserve(kNumber);
        used = static_cast<std::size_t>(std::to_chars(p, p + kNumber, v).ptr - buf);
    }
    // "inf" and "-inf" beyond the finite range, otherwise as "%.*g" with
    // `precision` digits in the C locale.
    void putReal(dReal x) {
        if (x > DBL_MAX) {
            put("inf", 3);
        } else if (x < -DBL_MAX) {
            put("-inf", 4);
        } else {
            char* p = reserve(kNumber);
            used = static_cast<std::size_t>(
                std::to_chars(p, p + kNumber, x, std::chars_format::general, precision).ptr - buf);
        }
    }

    // ---- the primitives ----

    void printIndent() {
        for (int i = 0; i < indent; ++i)
            put('\t');
    }
    // A structural line: the name alone.
    void printLine(const char* name) {
        printIndent();
        put(name);
        put('\n');
    }
    // name = "text",
    void printText(const char* name, const char* text) {
        printIndent();
        put(name);
        put(" = \"", 4);
        put(text);
        put("\",\n", 3);
    }
    void printInt(const char* name, long long v) {
        printIndent();
        put(name);
        put(" = ", 3);
        putInt(v);
        put(",\n", 2);
    }
    void printReal(const char* name, dReal x) {
        printIndent();
        put(name);
        put(" = ", 3);
        putReal(x);
        put(",\n", 2);
    }
    void printReals(const char* name, const dReal* x, int n = 3) {
        printIndent();
        put(name);
        put(" = {", 4);
        for (int i = 0; i < n; ++i) {
            if (i) put(',');
            putReal(x[i]);
        }
        put("},\n", 3);
    }
    void printNonzero(const char* name, dReal x) {
        if (x != 0) printReal(name, x);
    }
    void printNonzero3(const char* name, const dReal* v) {
        if (v[0] != 0 || v[1] != 0 || v[2] != 0) printReals(name, v, 3);
    }

  private:
    static constexpr std::size_t kSize = 8192;
    static constexpr std::size_t kNumber = 32; // longest real or integer text
    std::size_t used;
    char buf[kSize];
};

// The name of a top-level table (world, body, joint) behind the caller's
// prefix. The prefix is data: it is copied, never used as a format.
void putName(PrintingContext& c, const char* prefix, const char* name) {
    c.put(prefix);
    c.put(name);
}

// ---- auto-disable ----

// The five parameters under the names a host sets them with; thresholds are
// kept squared, so they are written as their square roots.
void printAutoDisable(PrintingContext& c, const dxAutoDisable& a) {
    c.printReal("linear_threshold", std::sqrt(a.linear_average_threshold));
    c.printReal("angular_threshold", std::sqrt(a.angular_average_threshold));
    c.printInt("average_samples", a.average_samples);
    c.printReal("idle_time", a.idle_time);
    c.printInt("idle_steps", a.idle_steps);
}

// ---- geoms ----

void printGeom(PrintingContext& c, dxGeom* g) {
    const std::uint32_t all = 0xffffffffu;
    if (g->category_bits != all) {
        c.printIndent();
        c.put("category_bits = ");
        c.putInt(g->category_bits);
        c.put('\n');
    }
    if (g->collide_bits != all) {
        c.printIndent();
        c.put("collide_bits = ");
        c.putInt(g->collide_bits);
        c.put('\n');
    }
    if (!(g->gflags & GEOM_ENABLED)) c.printInt("disabled", 1);

    switch (g->type) {
    case dSphereClass:
        c.printText("type", "sphere");
        c.printReal("radius", static_cast<dxSphere*>(g)->radius);
        break;
    case dBoxClass:
        c.printText("type", "box");
        c.printReals("sides", static_cast<dxBox*>(g)->side);
        break;
    case dCapsuleClass:
        c.printText("type", "capsule");
        c.printReal("radius", static_cast<dxCapsule*>(g)->radius);
        c.printReal("length", static_cast<dxCapsule*>(g)->lz);
        break;
    case dCylinderClass:
        c.printText("type", "cylinder");
        c.printReal("radius", static_cast<dxCylinder*>(g)->radius);
        c.printReal("length", static_cast<dxCylinder*>(g)->lz);
        break;
    case dPlaneClass: {
        const dxPlane* p = static_cast<dxPlane*>(g);
        c.printText("type", "plane");
        c.printReals("normal", p->p);
        c.printReal("d", p->p[3]);
        break;
    }
    case dRayClass:
        c.printText("type", "ray");
        c.printReal("length", static_cast<dxRay*>(g)->length);
        break;
    case dConvexClass:
        c.printText("type", "convex");
        break;
    case dGeomTransformClass: {
        c.printText("type", "transform");
        // The wrapped geom belongs to no body: its own placement is the one
        // relative to the transform. An empty transform has nothing more to
        // write, and a wrapped geom without a placement (a plane) no pose.
        dxGeom* obj = dGeomTransformGetGeom(g);
        if (!obj) break;
        if (obj->isPlaceable()) {
            dQuaternion q;
            dQfromR(q, obj->final_posr->R);
            c.printReals("pos", obj->final_posr->pos);
            c.printReals("q", q, 4);
        }
        c.printLine("geometry = {");
        c.indent++;
        printGeom(c, obj);
        c.indent--;
        c.printLine("}");
        break;
    }
    case dTriMeshClass:
        c.printText("type", "trimesh");
        break;
    case dHeightfieldClass:
        c.printText("type", "heightfield");
        break;
    default:
        // Spaces and user classes: nothing beyond the bits.
        break;
    }
}

// ---- bodies ----

void printBody(PrintingContext& c, const char* prefix, dxBody* b, int number) {
    putName(c, prefix, "body[");
    c.putInt(number);
    c.put("] = dynamics.body {\n\tworld = ");
    putName(c, prefix, "world,\n");
    c.indent = 1;

    c.printReals("pos", b->posr.pos);
    c.printReals("q", b->q, 4);
    c.printReals("lvel", b->lvel);
    c.printReals("avel", b->avel);
    c.printReal("mass", b->mass.mass);
    c.put("\tI = {{");
    for (int r = 0; r < 3; ++r) {
        if (r) c.put("},{", 3);
        for (int col = 0; col < 3; ++col) {
            if (col) c.put(',');
            c.putReal(b->mass.I[4 * r + col]);
        }
    }
    c.put("}},\n");
    c.printNonzero3("com", b->mass.c);

    c.printLine("ZARVO = {");
    c.indent = 2;
    if (b->flags & dxBodyFlagFiniteRotation) c.printInt("finite_rotation", 1);
    if (b->flags & dxBodyDisabled) c.printInt("disabled", 1);
    if (b->flags & dxBodyNoGravity) c.printInt("no_gravity", 1);
    if (b->flags & dxBodyAutoDisable) {
        c.printLine("auto_disable = {");
        c.indent = 3;
        printAutoDisable(c, b->adis);
        c.printReal("time_left", b->adis_timeleft);
        c.printInt("steps_left", b->adis_stepsleft);
        c.indent = 2;
        c.printLine("},");
    }
    c.printNonzero3("facc", b->facc);
    c.printNonzero3("tacc", b->tacc);
    if (b->flags & dxBodyFlagFiniteRotationAxis)
        c.printReals("finite_rotation_axis", b->finite_rot_axis);
    c.indent = 1;
    c.printLine("},");

    if (b->geom) {
        c.printLine("geometry = {");
        for (dxGeom* g = b->geom; g; g = g->body_next) {
            c.indent = 2;
            c.printLine("{");
            c.indent = 3;
            printGeom(c, g);
            c.indent = 2;
            c.printLine("},");
        }
        c.indent = 1;
        c.printLine("},");
    }

    c.indent = 0;
    c.printLine("}");
}

// ---- joints ----

// Stops and motor of one degree of freedom; number 0 writes the unnumbered
// form of a joint with a single one.
void printLimot(PrintingContext& c, const dxJointLimitMotor& l, int number) {
    if (number) {
        c.printIndent();
        c.put("limit");
        c.putInt(number);
        c.put(" = {\n");
    } else {
        c.printLine("limit = {");
    }
    c.indent++;
    c.printReal("low_stop", l.lostop);
    c.printReal("high_stop", l.histop);
    c.printNonzero("bounce", l.bounce);
    c.printLine("ZARVO = {");
    c.indent++;
    c.printNonzero("stop_erp", l.stop_erp);
    c.printNonzero("stop_cfm", l.stop_cfm);
    c.indent--;
    c.printLine("},");
    c.indent--;
    c.printLine("},");

    if (number) {
        c.printIndent();
        c.put("motor");
        c.putInt(number);
        c.put(" = {\n");
    } else {
        c.printLine("motor = {");
    }
    c.indent++;
    c.printNonzero("vel", l.vel);
    c.printNonzero("fmax", l.fmax);
    c.printLine("ZARVO = {");
    c.indent++;
    c.printNonzero("fudge_factor", l.fudge_factor);
    c.printNonzero("normal_cfm", l.normal_cfm);
    c.indent--;
    c.printLine("},");
    c.indent--;
    c.printLine("},");
}

void printContact(PrintingContext& c, const dxJointContact* j) {
    const dContact& ct = j->contact;
    const dSurfaceParameters& s = ct.surface;
    const int mode = s.mode;
    c.printReals("pos", ct.geom.pos);
    c.printReals("normal", ct.geom.normal);
    c.printReal("depth", ct.geom.depth);
    c.printReal("mu", s.mu);
    if (mode & dContactMu2) c.printReal("mu2", s.mu2);
    if (mode & dContactBounce) {
        c.printReal("bounce", s.bounce);
        c.printReal("bounce_vel", s.bounce_vel);
    }
    if (mode & dContactSoftERP) c.printReal("soft_ERP", s.soft_erp);
    if (mode & dContactSoftCFM) c.printReal("soft_CFM", s.soft_cfm);
    if (mode & dContactMotion1) c.printReal("motion1", s.motion1);
    if (mode & dContactMotion2) c.printReal("motion2", s.motion2);
    if (mode & dContactSlip1) c.printReal("slip1", s.slip1);
    if (mode & dContactSlip2) c.printReal("slip2", s.slip2);
    int fa = 0;
    if (mode & dContactApprox1_1) fa |= 1;
    if (mode & dContactApprox1_2) fa |= 2;
    if (fa) c.printInt("friction_approximation", fa);
    if (mode & dContactFDir1) c.printReals("fdir1", ct.fdir1);
}

// The three stored axes of a motor joint and the frame each is kept in.
void printMotorAxes(PrintingContext& c, const int rel[3], const dReal axis[3][4]) {
    c.printIndent();
    c.put("rel = {");
    for (int i = 0; i < 3; ++i) {
        if (i) c.put(',');
        c.putInt(rel[i]);
    }
    c.put("},\n");
    c.printReals("axis1", axis[0]);
    c.printReals("axis2", axis[1]);
    c.printReals("axis3", axis[2]);
}

const char* jointTypeName(int type) {
    switch (type) {
    case dJointTypeBall:
        return "ball";
    case dJointTypeHinge:
        return "hinge";
    case dJointTypeSlider:
        return "slider";
    case dJointTypeContact:
        return "contact";
    case dJointTypeUniversal:
        return "universal";
    case dJointTypeHinge2:
        return "ZARVO_hinge2";
    case dJointTypeFixed:
        return "fixed";
    case dJointTypeNull:
        return "null";
    case dJointTypeAMotor:
        return "ZARVO_angular_motor";
    case dJointTypeLMotor:
        return "ZARVO_linear_motor";
    case dJointTypePR:
        return "PR";
    case dJointTypePU:
        return "PU";
    case dJointTypePiston:
        return "piston";
    default:
        return "unknown";
    }
}

void printJointEntries(PrintingContext& c, dxJoint* joint) {
    switch (joint->type()) {
    case dJointTypeBall: {
        const dxJointBall* j = static_cast<dxJointBall*>(joint);
        c.printReals("anchor1", j->anchor1);
        c.printReals("anchor2", j->anchor2);
        break;
    }
    case dJointTypeHinge: {
        const dxJointHinge* j = static_cast<dxJointHinge*>(joint);
        c.printReals("anchor1", j->anchor1);
        c.printReals("anchor2", j->anchor2);
        c.printReals("axis1", j->axis1);
        c.printReals("axis2", j->axis2);
        c.printReals("qrel", j->qrel, 4);
        printLimot(c, j->limot, 0);
        break;
    }
    case dJointTypeSlider: {
        const dxJointSlider* j = static_cast<dxJointSlider*>(joint);
        c.printReals("axis1", j->axis1);
        c.printReals("qrel", j->qrel, 4);
        c.printReals("offset", j->offset);
        printLimot(c, j->limot, 0);
        break;
    }
    case dJointTypeContact:
        printContact(c, static_cast<dxJointContact*>(joint));
        break;
    case dJointTypeUniversal: {
        const dxJointUniversal* j = static_cast<dxJointUniversal*>(joint);
        c.printReals("anchor1", j->anchor1);
        c.printReals("anchor2", j->anchor2);
        c.printReals("axis1", j->axis1);
        c.printReals("axis2", j->axis2);
        c.printReals("qrel1", j->qrel1, 4);
        c.printReals("qrel2", j->qrel2, 4);
        printLimot(c, j->limot1, 1);
        printLimot(c, j->limot2, 2);
        break;
    }
    case dJointTypeHinge2: {
        const dxJointHinge2* j = static_cast<dxJointHinge2*>(joint);
        c.printReals("anchor1", j->anchor1);
        c.printReals("anchor2", j->anchor2);
        c.printReals("axis1", j->axis1);
        c.printReals("axis2", j->axis2);
        c.printReals("v1", j->v1);
        c.printReals("v2", j->v2);
        c.printReal("susp_erp", j->susp_erp);
        c.printReal("susp_cfm", j->susp_cfm);
        printLimot(c, j->limot1, 1);
        printLimot(c, j->limot2, 2);
        break;
    }
    case dJointTypeFixed: {
        const dxJointFixed* j = static_cast<dxJointFixed*>(joint);
        c.printReals("qrel", j->qrel, 4);
        c.printReals("offset", j->offset);
        break;
    }
    case dJointTypeAMotor: {
        const dxJointAMotor* j = static_cast<dxJointAMotor*>(joint);
        c.printInt("num", j->num);
        c.printInt("mode", j->mode);
        printMotorAxes(c, j->rel, j->axis);
        printLimot(c, j->limot[0], 1);
        printLimot(c, j->limot[1], 2);
        printLimot(c, j->limot[2], 3);
        c.printReal("angle1", j->angle[0]);
        c.printReal("angle2", j->angle[1]);
        c.printReal("angle3", j->angle[2]);
        break;
    }
    case dJointTypeLMotor: {
        const dxJointLMotor* j = static_cast<dxJointLMotor*>(joint);
        c.printInt("num", j->num);
        printMotorAxes(c, j->rel, j->axis);
        printLimot(c, j->limot[0], 1);
        printLimot(c, j->limot[1], 2);
        printLimot(c, j->limot[2], 3);
        break;
    }
    case dJointTypePR: {
        const dxJointPR* j = static_cast<dxJointPR*>(joint);
        c.printReals("anchor2", j->anchor2);
        c.printReals("axisR1", j->axisR1);
        c.printReals("axisR2", j->axisR2);
        c.printReals("axisP1", j->axisP1);
        c.printReals("qrel", j->qrel, 4);
        c.printReals("offset", j->offset);
        printLimot(c, j->limotP, 1);
        printLimot(c, j->limotR, 2);
        break;
    }
    case dJointTypePU: {
        const dxJointPU* j = static_cast<dxJointPU*>(joint);
        c.printReals("anchor1", j->anchor1);
        c.printReals("anchor2", j->anchor2);
        c.printReals("axis1", j->axis1);
        c.printReals("axis2", j->axis2);
        c.printReals("axisP", j->axisP1);
        c.printReals("qrel1", j->qrel1, 4);
        c.printReals("qrel2", j->qrel2, 4);
        printLimot(c, j->limot1, 1);
        printLimot(c, j->limot2, 2);
        printLimot(c, j->limotP, 3);
        break;
    }
    case dJointTypePiston: {
        const dxJointPiston* j = static_cast<dxJointPiston*>(joint);
        c.printReals("anchor1", j->anchor1);
        c.printReals("anchor2", j->anchor2);
        c.printReals("axis1", j->axis1);
        c.printReals("axis2", j->axis2);
        c.printReals("qrel", j->qrel, 4);
        printLimot(c, j->limotP, 1);
        printLimot(c, j->limotR, 2);
        break;
    }
    default:
        // The null joint, the plane-2D joint and any other type.
        c.printLine("unknown joint");
        break;
    }
}

void printJoint(PrintingContext& c, const char* prefix, dxJoint* j, int number) {
    putName(c, prefix, "joint[");
    c.putInt(number);
    c.put("] = dynamics.");
    c.put(jointTypeName(j->type()));
    c.put("_joint {\n\tworld = ");
    putName(c, prefix, "world,\n\tbody = {");
    // Bodies are named by the numbers the body tables were written with.
    if (j->node[0].body) {
        putName(c, prefix, "body[");
        c.putInt(j->node[0].body->tag);
        c.put(']');
    }
    if (j->node[1].body) {
        c.put(',');
        putName(c, prefix, "body[");
        c.putInt(j->node[1].body->tag);
        c.put(']');
    }
    c.put("}\n");
    c.indent = 1;
    printJointEntries(c, j);
    c.indent = 0;
    c.printLine("}");
}

} // namespace

void dWorldExportDIF(dWorldID w, FILE* file, const char* prefix) {
    ZARVO_ARG(w && file);
    if (!prefix) prefix = "";
    PrintingContext c(file, 1);

    // The world's parameters.
    c.put("-- Dynamics Interchange Format v0.1\n\n");
    putName(c, prefix, "world = dynamics.world {\n");
    c.printReals("gravity", w->gravity);
    c.printLine("ZARVO = {");
    c.indent = 2;
    c.printReal("ERP", w->global_erp);
    c.printReal("CFM", w->global_cfm);
    c.printLine("auto_disable = {");
    c.indent = 3;
    printAutoDisable(c, w->adis);
    c.put("\t\t},\n\t},\n}\n");
    c.indent = 0;

    // Bodies, numbered in list order; the number goes into each body's tag
    // so that the joints can name their bodies.
    putName(c, prefix, "body = {}\n");
    int number = 0;
    for (dxBody* b = w->firstbody; b; b = static_cast<dxBody*>(b->next), ++number) {
        b->tag = number;
        printBody(c, prefix, b, number);
    }

    putName(c, prefix, "joint = {}\n");
    number = 0;
    for (dxJoint* j = w->firstjoint; j; j = static_cast<dxJoint*>(j->next), ++number)
        printJoint(c, prefix, j, number);
}
