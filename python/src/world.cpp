// Worlds, bodies, masses, batch state, contact surfaces and the frame loop.
#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common.h"

namespace zpy {

namespace {

// ---- masses ----

struct Mass : Pooled {
    dMass m{};
    // A new record is set to the engine's zero mass; the class methods of zarvo.Mass then fill it
    // in and return it by value.
    Mass() { dMassSetZero(&m); }
};

// Written as !(v > 0) so that NaN, for which every comparison is false, is refused along with zero
// and negative values; the second test refuses infinity.
void checkPositive(double v, const char* what) {
    if (!(v > 0) || !std::isfinite(v)) fail(std::string(what) + " must be positive and finite");
}

void checkDirection(int d) {
    if (d < 1 || d > 3) fail("direction must be 1 (x), 2 (y) or 3 (z)");
}

// A record the body can take: the engine's own check (its messages quoted),
// and the centre of mass at the body origin.
void checkBodyMass(const dMass& m) {
    // The capture collects what the engine says during dMassCheck, so that its reasons become part
    // of the error text instead of turning into separate warnings.
    MessageCapture cap;
    if (!dMassCheck(&m)) fail("invalid mass: " + cap.text);
    // The tolerance covers rounding, such as what is left after translating a mass by minus its
    // centre; a real offset of 1e-9 is refused. The negated form also refuses a NaN centre.
    const double eps = 2.220446049250313e-16;
    if (!(std::fabs(m.c[0]) <= eps && std::fabs(m.c[1]) <= eps && std::fabs(m.c[2]) <= eps))
        fail("the centre of mass must be at the body origin: translate the geoms instead");
}

// ---- bodies ----

std::shared_ptr<BodyRec> newBody(WorldRec& w) {
    // Creates the engine body and its record and ties them together: the body's data pointer leads
    // to the record, which is how bodyObject finds the Python side again. The world's list shares
    // ownership, so the body stays when its Python object is dropped.
    auto r = makeRecord<BodyRec>();
    r->id = dBodyCreate(w.id);
    r->world = &w;
    dBodySetData(r->id, r.get());
    w.bodies.push_back(r);
    // The position in the list is kept so that destroying the body can erase its entry without a
    // search.
    r->it = std::prev(w.bodies.end());
    return r;
}

// A body's pose and velocity setters: not while one of its geoms is in a
// space under a Python collision pass.
dBodyID movable(const PyBody& b) {
    // id() comes first, so a destroyed body is reported as such before the lock test hands its
    // handle to the engine.
    dBodyID id = b.id();
    checkBodyUnlocked(id);
    return id;
}

py::list bodyGeoms(dBodyID b) {
    py::list out;
    for (dGeomID g = dBodyGetFirstGeom(b); g; g = dBodyGetNextGeom(g))
        out.append(geomObject(g));
    return out;
}

// ---- batch state ----

struct BodyArray : Pooled {
    // Sharing the records keeps the rows and their order fixed, not the bodies alive: a body
    // destroyed later keeps its place with a null id, and ids() then raises.
    std::vector<std::shared_ptr<BodyRec>> recs;
    std::vector<std::shared_ptr<WorldRec>> worlds; // the bodies' worlds, kept alive

    // Appends one record and holds its world once, however many bodies come from it. Duplicate
    // bodies are kept, each with a row of its own.
    void add(const std::shared_ptr<BodyRec>& r) {
        recs.push_back(r);
        if (r->world) {
            WorldRec* w = r->world;
            bool have = false;
            for (auto& k : worlds)
                have = have || k.get() == w;
            if (!have) worlds.push_back(w->shared_from_this());
        }
    }
    // The handles, every one checked alive first.
    std::vector<dBodyID> ids() const {
        // Collects all handles before the caller touches any of them. If body 2 of 5 is dead, the
        // call raises and bodies 0 and 1 have not been changed.
        std::vector<dBodyID> v(recs.size());
        for (std::size_t i = 0; i < recs.size(); ++i) {
            if (!recs[i]->id)
                fail("body " + std::to_string(i) + " of the array has been destroyed");
            v[i] = recs[i]->id;
        }
        return v;
    }
    std::vector<dBodyID> movableIds() const {
        // As ids(), and during a collision pass also checks that no body has a geom in a locked
        // space. With g_locks at 0 the loop over the bodies is skipped.
        std::vector<dBodyID> v = ids();
        if (g_locks)
            for (dBodyID b : v)
                checkBodyUnlocked(b);
        return v;
    }

    // Reads one vector of n values per body through an engine getter into an (n bodies, n) array.
    // With n = 3, component 1 of body 2 lands at d[2 * 3 + 1] = d[7].
    py::array_t<double> get(const dReal* (*getter)(dBodyID), int n) const {
        const std::vector<dBodyID> v = ids();
        py::array_t<double> a({py::ssize_t(v.size()), py::ssize_t(n)});
        double* d = a.mutable_data();
        for (std::size_t i = 0; i < v.size(); ++i) {
            // The getter returns a pointer to values the engine holds, so they are copied out and
            // the array does not follow the body afterwards.
            const dReal* s = getter(v[i]);
            for (int k = 0; k < n; ++k)
                d[i * n + k] = s[k];
        }
        return a;
    }

    // An (n, k) float64 array of finite values, one row per body.
    py::array_t<double, py::array::c_style> rows(py::handle o, int k, const char* what) const {
        // The shape has to match exactly and nothing is broadcast: for 4 bodies and k = 3, a plain
        // (3,) vector is refused just as a (3, 4) array is.
        py::array_t<double, py::array::c_style> a = realArray(o, what);
        if (a.ndim() != 2 || a.shape(0) != py::ssize_t(recs.size()) || a.shape(1) != k)
            fail(std::string(what) + ": expected shape (" + std::to_string(recs.size()) + ", " +
                 std::to_string(k) + "), got " +
                 std::string(py::str(py::tuple(py::cast(a.request().shape)))));
        const double* d = a.data();
        // realArray returns C-ordered data without gaps, so one flat loop covers all rows.
        for (py::ssize_t i = 0; i < a.size(); ++i)
            if (!std::isfinite(d[i])) fail(std::string(what) + ": values must be finite");
        return a;
    }

    // Writes one row per body in three stages: convert and check the values, check the bodies,
    // then set. A bad value in the last row or a locked last body therefore raises before the
    // first body is changed.
    void set3(py::handle o, void (*setter)(dBodyID, dReal, dReal, dReal), const char* what) const {
        auto a = rows(o, 3, what);
        const std::vector<dBodyID> v = movableIds();
        const double* d = a.data();
        for (std::size_t i = 0; i < v.size(); ++i)
            setter(v[i], d[3 * i], d[3 * i + 1], d[3 * i + 2]);
    }
};

// Builds an array from any iterable of Body objects. An existing BodyArray is copied as it is,
// sharing the same records and worlds.
BodyArray bodyArrayFrom(py::handle seq) {
    if (py::isinstance<BodyArray>(seq)) return seq.cast<BodyArray>();
    BodyArray out;
    py::sequence s;
    try {
        // Making a list first allows generators and other one-pass iterables, and gives a length
        // for the reserve below.
        s = py::reinterpret_borrow<py::sequence>(py::list(py::reinterpret_borrow<py::object>(seq)));
    } catch (py::error_already_set&) {
        fail("expected a sequence of bodies");
    }
    out.recs.reserve(py::len(s));
    for (py::handle o : s) {
        if (!py::isinstance<PyBody>(o)) fail("expected a sequence of zarvo.Body objects");
        PyBody& b = o.cast<PyBody&>();
        // Called for its check alone: it raises when the body has been destroyed, so a new array
        // starts with live bodies.
        b.id();
        out.add(b.rec);
    }
    return out;
}

// ---- contact surfaces ----

SurfaceParams makeSurface(double mu, std::optional<double> mu2, std::optional<double> bounce,
                          double bounceVel, std::optional<double> softErp,
                          std::optional<double> softCfm, std::optional<double> motion1,
                          std::optional<double> motion2, std::optional<double> motionN,
                          std::optional<double> slip1, std::optional<double> slip2, bool approx1,
                          bool fdir1, int mode) {
    // Builds the engine's surface record from keyword arguments. The mode starts from the caller's
    // raw bits, and each optional value that is given adds its own; mode=0 with bounce=0.3 and
    // approx1=True ends as dContactBounce | dContactApprox1.
    SurfaceParams p;
    dSurfaceParameters& s = p.s;
    // Only NaN is refused here, so an infinite mu can be given.
    if (std::isnan(mu)) fail("mu must be a number");
    s.mu = mu;
    s.mode = mode;
    // Stores one optional value and sets its mode bit together, so that a given value is not
    // ignored by the engine for lack of its bit. A value of None leaves both the field and the
    // mode alone.
    auto opt = [&](const std::optional<double>& v, dReal& field, int bit, const char* what) {
        if (!v) return;
        if (std::isnan(*v)) fail(std::string(what) + " must be a number");
        field = *v;
        s.mode |= bit;
    };
    opt(mu2, s.mu2, dContactMu2, "mu2");
    opt(bounce, s.bounce, dContactBounce, "bounce");
    opt(softErp, s.soft_erp, dContactSoftERP, "soft_erp");
    opt(softCfm, s.soft_cfm, dContactSoftCFM, "soft_cfm");
    opt(motion1, s.motion1, dContactMotion1, "motion1");
    opt(motion2, s.motion2, dContactMotion2, "motion2");
    opt(motionN, s.motionN, dContactMotionN, "motion_n");
    opt(slip1, s.slip1, dContactSlip1, "slip1");
    opt(slip2, s.slip2, dContactSlip2, "slip2");
    // This range test would let NaN pass, as both comparisons are false for it; opt has refused
    // NaN by now.
    if (bounce && (*bounce < 0 || *bounce > 1)) fail("bounce must be between 0 and 1");
    s.bounce_vel = bounceVel;
    if (approx1) s.mode |= dContactApprox1;
    if (fdir1) s.mode |= dContactFDir1;
    return p;
}

// ---- the frame loop ----

struct FrameContext {
    // What the callback needs, handed through the engine as an untyped pointer. It lives on the
    // stack of stepFrame for the whole call, and contacts points into the world's own buffer,
    // which has at least maxContacts entries.
    dWorldID world;
    dJointGroupID group;
    dContact* contacts;
    int maxContacts;
    dSurfaceParameters surface;
    bool checkConnected;
    // Set by the callback when it meets a body of another world; stepFrame tests it after the
    // pass.
    bool foreign;
    // Contact joints made in the current frame, summed over all geom pairs.
    int made;
};

// Called by the engine for each pair of geoms that may touch. It filters out pairs that need no
// contact, finds the contact points and makes one contact joint for each, in the world's contact
// group.
void frameNearCallback(void* data, dGeomID o1, dGeomID o2) {
    FrameContext* c = static_cast<FrameContext*>(data);
    if (dGeomIsSpace(o1) || dGeomIsSpace(o2)) {
        // A space in the pair stands for its contents: this call comes back here with the pairs
        // between the two sides. Pairs inside one nested space are not among them; collideTree
        // handles those.
        dSpaceCollide2(o1, o2, data, &frameNearCallback);
        return;
    }
    dBodyID b1 = dGeomGetBody(o1);
    dBodyID b2 = dGeomGetBody(o2);
    // Two static geoms, or two geoms of one body, never make contacts.
    if (b1 == b2) return;
    if ((b1 && dBodyGetWorld(b1) != c->world) || (b2 && dBodyGetWorld(b2) != c->world)) {
        // Only recorded here, so that the engine finishes its pass normally; stepFrame raises the
        // error afterwards, outside the engine call.
        c->foreign = true;
        return;
    }
    // Bodies already joined, for example by a hinge, normally overlap at the joint, and contacts
    // there would work against it. Contact joints do not count as a connection, so two geom pairs
    // of the same bodies can both make contacts.
    if (c->checkConnected && b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
    // The engine writes only the geom part of each contact; passing sizeof(dContact) as the step
    // puts each result into its own full dContact, whose surface is filled in below.
    const int n = dCollide(o1, o2, c->maxContacts, &c->contacts[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
        c->contacts[i].surface = c->surface;
        dJointID j = dJointCreateContact(c->world, c->group, &c->contacts[i]);
        // b1 and b2 stay in the order of o1 and o2, which is the order the contact geometry was
        // computed for. One of them may be null, for contact with a static geom.
        dJointAttach(j, b1, b2);
    }
    c->made += n;
}

// Internal pairs of a space and, once each, of the spaces nested in it.
void collideTree(GeomRec& s, FrameContext& c) {
    // The engine's pass treats a nested space as a single member, so its inner pairs need a pass
    // of their own. For a space A holding B, which holds C, this runs three passes: A, B and C.
    dSpaceCollide(reinterpret_cast<dSpaceID>(s.id), &c, &frameNearCallback);
    if (s.nestedSpaces)
        for (auto& m : s.members)
            if (m->isSpace) collideTree(*m, c);
}

int stepFrame(PyWorld& pw, py::object spaceArg, double dt, const SurfaceParams& surface,
              int maxContacts, const std::string& stepper, int iterations, int frames) {
    // Checks all arguments, then repeats the frame: collide, make contacts, step, empty the
    // contact group. The checks come before the first change to the world, so a bad argument
    // leaves it as it was.
    WorldRec& w = *pw.r();
    pw.id();
    if (!py::isinstance<PyGeom>(spaceArg)) fail("step_frame needs a space");
    PyGeom& space = spaceArg.cast<PyGeom&>();
    // Raises for a destroyed space, before its record is examined further.
    space.id();
    if (!space.r()->isSpace) fail("step_frame needs a space");
    if (!(dt > 0) || !std::isfinite(dt)) fail("the time step must be positive and finite");
    // The upper bound is the largest number that fits in 16 bits; at least one contact is needed
    // for the buffer and the engine call to make sense.
    if (maxContacts < 1 || maxContacts > 0xffff) fail("max_contacts must be between 1 and 65535");
    if (frames < 0) fail("frames must not be negative");
    const bool quick = stepper == "quick";
    if (!quick && stepper != "direct") fail("stepper must be \"quick\" or \"direct\"");
    if (iterations < 0) fail("iterations must not be negative");
    // A step moves bodies, and with them geoms in a space that is being walked.
    if (g_locks) fail("step_frame cannot run during a collision pass");
    // This changes the world's own setting, which stays after the call; 0, the default, leaves it
    // untouched.
    if (iterations > 0) dWorldSetQuickStepNumIterations(w.id, iterations);
    // The group is made on first use and kept by the world, so later frames reuse it;
    // WorldRec::destroy frees it.
    if (!w.contactGroup) w.contactGroup = dJointGroupCreate(0);
    // The buffer grows and is not shrunk, so repeated calls do not allocate again. It must be
    // sized before its address is taken below, since a resize can move it.
    if (int(w.contactBuf.size()) < maxContacts) w.contactBuf.resize(std::size_t(maxContacts));

    FrameContext c;
    c.world = w.id;
    c.group = w.contactGroup;
    c.contacts = w.contactBuf.data();
    c.maxContacts = maxContacts;
    c.surface = surface.s;
    // Connected bodies are looked up only when the world has joints of its own.
    c.checkConnected = !w.joints.empty() || !w.grouped.empty();
    c.foreign = false;
    c.made = 0;
    for (int f = 0; f < frames; ++f) {
        // Ctrl-C ends a long run between frames.
        if (f > 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
        // Reset for each frame, so the return value is the last frame's count and not a sum; with
        // frames = 0 it is the 0 set above.
        c.made = 0;
        try {
            collideTree(*space.r(), c);
        } catch (...) {
            // Contacts made before the failure are removed, or they would still act in the world's
            // next step.
            dJointGroupEmpty(c.group);
            throw;
        }
        if (c.foreign) {
            // The frame is abandoned before its step: the contacts made so far go, and the bodies
            // stay where the previous frame left them.
            dJointGroupEmpty(c.group);
            fail("a geom in the space belongs to a body of another world");
        }
        if (quick)
            dWorldQuickStep(w.id, dt);
        else
            dWorldStep(w.id, dt);
        // Contact joints hold for one step. Without this they would pile up from frame to frame
        // and keep acting at old points.
        dJointGroupEmpty(c.group);
    }
    // Messages from all frames are issued together here, when no engine call is running and Python
    // code may run again.
    flushMessages();
    return c.made;
}

// Used by destroy() and by leaving a with block. Destroying twice is allowed: the second call
// returns without an error.
void destroyWorld(PyWorld& w) {
    if (!w.r()->id) return;
    // All bodies are checked before anything is destroyed, so a refusal during a collision pass
    // leaves the world whole.
    if (g_locks)
        for (auto& b : w.r()->bodies)
            checkBodyUnlocked(b->id);
    w.r()->destroy();
    flushMessages();
}

// The engine writes to a FILE, so the text is gathered in a memory stream and returned as a
// string.
std::string exportDif(PyWorld& w, const std::string& prefix) {
    dWorldID id = w.id();
    char* buf = nullptr;
    std::size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    if (!f) fail("could not open a memory stream");
    dWorldExportDIF(id, f, prefix.c_str());
    // Closing comes before the copy, because buf and len are certain to be up to date only after
    // the stream is flushed or closed. The buffer then belongs to this function and is released
    // with free.
    std::fclose(f);
    std::string out(buf, len);
    std::free(buf);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------

#define ZPY_WORLD_REAL(name, Get, Set, doc)                                                        \
    def_property(                                                                                  \
        name, [](PyWorld& w) { return double(Get(w.id())); },                                      \
        [](PyWorld& w, double v) { Set(w.id(), finiteReal(v, name)); }, doc)
// Expands to a def_property call without its leading dot, so it is used as .ZPY_BODY_REAL(...) in
// the chain. The setter refuses NaN and infinity and names the property in the error, which is why
// properties that allow infinity, such as max_angular_speed, are written out instead.
#define ZPY_BODY_REAL(name, Get, Set, doc)                                                         \
    def_property(                                                                                  \
        name, [](PyBody& b) { return double(Get(b.id())); },                                       \
        [](PyBody& b, double v) { Set(b.id(), finiteReal(v, name)); }, doc)

// Registers the Python classes of this part with their checks. The bindings share one pattern:
// convert and check the arguments, get the handle through id(), which raises for destroyed
// objects, and then call the engine.
void defineWorld(py::module_& m) {
    py::class_<Mass>(m, "Mass", R"doc(
A mass record: total mass, centre of mass and inertia tensor (about the
body origin, body frame). Build one with the class methods, e.g.
``zarvo.Mass.box(1000, (0.5, 0.5, 0.5))`` for a density, or the ``*_total``
forms for a total mass, then assign it to ``body.mass``.)doc")
        .def(py::init<>(), "A zero mass record.")
        .def_static(
            "sphere",
            [](double density, double radius) {
                // Checked here so that a bad value raises an error that names the argument, before
                // the engine computes with it.
                checkPositive(density, "density");
                checkPositive(radius, "radius");
                Mass r;
                dMassSetSphere(&r.m, density, radius);
                return r;
            },
            py::arg("density"), py::arg("radius"), "A solid sphere of the given density.")
        .def_static(
            "sphere_total",
            [](double mass, double radius) {
                checkPositive(mass, "mass");
                checkPositive(radius, "radius");
                Mass r;
                dMassSetSphereTotal(&r.m, mass, radius);
                return r;
            },
            py::arg("mass"), py::arg("radius"), "A solid sphere of the given total mass.")
        .def_static(
            "box",
            [](double density, py::object lengths) {
                checkPositive(density, "density");
                Vec3 l = vec3(lengths, "lengths");
                // All three side lengths must be positive; one of zero would make a box without
                // volume.
                for (double x : l)
                    checkPositive(x, "lengths");
                Mass r;
                dMassSetBox(&r.m, density, l[0], l[1], l[2]);
                return r;
            },
            py::arg("density"), py::arg("lengths"),
            "A solid box of the given density and side lengths.")
        .def_static(
            "box_total",
            [](double mass, py::object lengths) {
                checkPositive(mass, "mass");
                Vec3 l = vec3(lengths, "lengths");
                for (double x : l)
                    checkPositive(x, "lengths");
                Mass r;
                dMassSetBoxTotal(&r.m, mass, l[0], l[1], l[2]);
                return r;
            },
            py::arg("mass"), py::arg("lengths"), "A solid box of the given total mass.")
        .def_static(
            "capsule",
            [](double density, int direction, double radius, double length) {
                checkPositive(density, "density");
                checkDirection(direction);
                checkPositive(radius, "radius");
                // Unlike the other sizes, a length of 0 is allowed: the capsule is then just its
                // two caps, a sphere. NaN fails the comparison and infinity the second test.
                if (!(length >= 0) || !std::isfinite(length)) fail("length must not be negative");
                Mass r;
                dMassSetCapsule(&r.m, density, direction, radius, length);
                return r;
            },
            py::arg("density"), py::arg("direction"), py::arg("radius"), py::arg("length"),
            "A capsule along axis `direction` (1 x, 2 y, 3 z); `length` excludes the caps.")
        .def_static(
            "cylinder",
            [](double density, int direction, double radius, double length) {
                checkPositive(density, "density");
                checkDirection(direction);
                checkPositive(radius, "radius");
                // Without a length a cylinder has no volume, so 0 is refused here, unlike for the
                // capsule.
                checkPositive(length, "length");
                Mass r;
                dMassSetCylinder(&r.m, density, direction, radius, length);
                return r;
            },
            py::arg("density"), py::arg("direction"), py::arg("radius"), py::arg("length"),
            "A solid cylinder along axis `direction` (1 x, 2 y, 3 z).")
        .def_static(
            "trimesh",
            [](double density, py::object geom) {
                checkPositive(density, "density");
                // Three steps in this order: the Python type, then that the geom is still alive,
                // then its class. The class is read from the record, as PyGeom also wraps geoms of
                // other kinds.
                if (!py::isinstance<PyGeom>(geom)) fail("the geom must be a zarvo.TriMesh");
                PyGeom& g = geom.cast<PyGeom&>();
                dGeomID id = g.id();
                if (g.r()->cls != dTriMeshClass) fail("the geom must be a zarvo.TriMesh");
                Mass r;
                // Engine messages during the computation go into this capture and are dropped with
                // it; none becomes a Python warning.
                MessageCapture cap;
                dMassSetTrimesh(&r.m, density, id);
                return r;
            },
            py::arg("density"), py::arg("geom"), R"doc(
The mass of the solid a closed triangle mesh geom bounds (its triangles
counterclockwise seen from outside), about the body origin with its centre
where the mesh puts it: translate it by -center before giving it to a body.)doc")
        .def_property(
            "mass", [](const Mass& s) { return double(s.m.mass); },
            [](Mass& s, double v) { s.m.mass = finiteReal(v, "mass"); }, "Total mass.")
        .def_property(
            "center", [](const Mass& s) { return array3(s.m.c); },
            [](Mass& s, py::object v) {
                // All three numbers are read before the first is stored, so a bad value leaves the
                // old centre in place.
                Vec3 c = vec3(v, "center");
                s.m.c[0] = c[0];
                s.m.c[1] = c[1];
                s.m.c[2] = c[2];
            },
            "Centre of mass in the body frame, shape (3,).")
        .def_property(
            "inertia", [](const Mass& s) { return arrayMatrix3(s.m.I); },
            [](Mass& s, py::object v) { matrix3(v, "inertia", s.m.I); },
            "Inertia tensor about the body origin, shape (3, 3).")
        .def(
            "adjust",
            [](Mass& s, double total) {
                checkPositive(total, "mass");
                dMassAdjust(&s.m, total);
                // Returns the object itself, not a copy. With reference_internal, Python gets back
                // the same Mass, so calls can be chained, as in m.translate(a).rotate(R).
                return &s;
            },
            py::arg("mass"), py::return_value_policy::reference_internal,
            "Scales the record to the given total mass; returns self.")
        .def(
            "translate",
            [](Mass& s, py::object v) {
                Vec3 t = vec3(v, "offset");
                dMassTranslate(&s.m, t[0], t[1], t[2]);
                return &s;
            },
            py::arg("offset"), py::return_value_policy::reference_internal,
            "Moves the mass by `offset` (body frame); returns self.")
        .def(
            "rotate",
            [](Mass& s, py::object R) {
                dMatrix3 m3;
                matrix3(R, "rotation", m3);
                dMassRotate(&s.m, m3);
                return &s;
            },
            py::arg("rotation"), py::return_value_policy::reference_internal,
            "Rotates the mass by a 3x3 rotation matrix; returns self.")
        .def(
            "add",
            [](Mass& s, const Mass& o) {
                // Changes this record and leaves the other as it was; the + operator below works
                // on a copy instead.
                dMassAdd(&s.m, &o.m);
                return &s;
            },
            py::arg("other"), py::return_value_policy::reference_internal,
            "Adds another record to this one; returns self.")
        .def("__add__",
             [](const Mass& a, const Mass& b) {
                 // The left operand is copied first, so a + b changes neither a nor b.
                 Mass r = a;
                 dMassAdd(&r.m, &b.m);
                 return r;
             })
        .def(
            "check",
            [](const Mass& s) {
                // A failed check is an answer here, not an error: the engine's explanation is
                // captured and dropped, and the caller gets False.
                MessageCapture cap;
                return dMassCheck(&s.m) != 0;
            },
            "True when the record describes a physically possible body.")
        .def(
            "copy", [](const Mass& s) { return s; }, "A copy of the record.")
        .def(py::pickle(
            [](const Mass& s) {
                // The state is mass, centre and inertia in this order; the reading side below
                // relies on it. The numbers are stored as plain arrays, without the padding of the
                // engine's matrices.
                return py::make_tuple(s.m.mass, array3(s.m.c), arrayMatrix3(s.m.I));
            },
            [](py::tuple t) {
                if (t.size() != 3) fail("bad pickled zarvo.Mass");
                Mass r;
                // The parts go back through the same converters as the setters, so a state with a
                // wrongly shaped centre or inertia raises. The result is not tested with
                // dMassCheck.
                r.m.mass = t[0].cast<double>();
                Vec3 c = vec3(t[1], "center");
                for (int k = 0; k < 3; ++k)
                    r.m.c[k] = c[std::size_t(k)];
                matrix3(t[2], "inertia", r.m.I);
                return r;
            }))
        .def("__repr__", [](const Mass& s) {
            char buf[160];
            std::snprintf(buf, sizeof(buf), "zarvo.Mass(mass=%g, center=(%g, %g, %g))", s.m.mass,
                          s.m.c[0], s.m.c[1], s.m.c[2]);
            return std::string(buf);
        });

    // Registered before World, because step_frame has a SurfaceParams as a default argument:
    // pybind11 turns defaults into Python objects while the method is defined, which needs the
    // type to be known.
    py::class_<SurfaceParams>(m, "ContactParams", R"doc(
Surface parameters of contact joints. Friction ``mu`` is always used; every
other value given switches on its mode bit (``mu2``, ``bounce``, ``soft_erp``,
``soft_cfm``, ``motion1``, ``motion2``, ``motion_n``, ``slip1``, ``slip2``).
``approx1=True`` bounds friction by mu times the normal force (the friction
pyramid); without it friction forces are bounded by mu itself. ``fdir1=True``
takes the first friction direction from the contact. ``mode`` adds raw
``zarvo.CONTACT_*`` bits.)doc")
        .def(py::init(&makeSurface), py::arg("mu") = 0.0, py::arg("mu2") = py::none(),
             py::arg("bounce") = py::none(), py::arg("bounce_vel") = 0.0,
             py::arg("soft_erp") = py::none(), py::arg("soft_cfm") = py::none(),
             py::arg("motion1") = py::none(), py::arg("motion2") = py::none(),
             py::arg("motion_n") = py::none(), py::arg("slip1") = py::none(),
             py::arg("slip2") = py::none(), py::arg("approx1") = false, py::arg("fdir1") = false,
             py::arg("mode") = 0)
        .def(py::pickle(
            [](const SurfaceParams& p) {
                // Twelve items: the mode and then eleven reals. The field table on the reading
                // side lists the reals in this same order, so a change here has to be made there
                // too.
                const dSurfaceParameters& s = p.s;
                return py::make_tuple(s.mode, s.mu, s.mu2, s.bounce, s.bounce_vel, s.soft_erp,
                                      s.soft_cfm, s.motion1, s.motion2, s.motionN, s.slip1,
                                      s.slip2);
            },
            [](py::tuple t) {
                if (t.size() != 12) fail("bad pickled zarvo.ContactParams");
                SurfaceParams p;
                dSurfaceParameters& s = p.s;
                s.mode = t[0].cast<int>();
                // Item k + 1 of the tuple goes to fields[k], because item 0 is the mode: item 1 is
                // mu and item 11 is slip2.
                dReal* fields[] = {&s.mu,       &s.mu2,      &s.bounce,  &s.bounce_vel,
                                   &s.soft_erp, &s.soft_cfm, &s.motion1, &s.motion2,
                                   &s.motionN,  &s.slip1,    &s.slip2};
                for (int k = 0; k < 11; ++k)
                    *fields[k] = t[std::size_t(k + 1)].cast<double>();
                return p;
            }))
        .def_property_readonly("mode", [](const SurfaceParams& p) { return p.s.mode; })
        .def_property_readonly("mu", [](const SurfaceParams& p) { return p.s.mu; })
        .def_property_readonly("mu2", [](const SurfaceParams& p) { return p.s.mu2; })
        .def_property_readonly("bounce", [](const SurfaceParams& p) { return p.s.bounce; })
        .def_property_readonly("bounce_vel", [](const SurfaceParams& p) { return p.s.bounce_vel; })
        .def_property_readonly("soft_erp", [](const SurfaceParams& p) { return p.s.soft_erp; })
        .def_property_readonly("soft_cfm", [](const SurfaceParams& p) { return p.s.soft_cfm; })
        .def("__repr__", [](const SurfaceParams& p) {
            char buf[120];
            std::snprintf(buf, sizeof(buf), "zarvo.ContactParams(mode=0x%x, mu=%g)", p.s.mode,
                          p.s.mu);
            return std::string(buf);
        });

    py::class_<PyWorld>(m, "World", R"doc(
A dynamics world: bodies, joints and the world-wide parameters.

Keyword arguments set properties: ``zarvo.World(gravity=(0, 0, -9.81),
erp=0.2, quick_step_iterations=20)``. The world lives while any of its
Python objects (the world, a body, a joint, a geom on one of its bodies)
does, or until ``destroy()``.)doc")
        .def(py::init([]() { return new PyWorld(makeRecord<WorldRec>()); }))
        .def_property(
            "gravity",
            [](PyWorld& w) {
                // The engine fills a dVector3, which has room for its padding; array3 copies the
                // first three values.
                dVector3 g;
                dWorldGetGravity(w.id(), g);
                return array3(g);
            },
            [](PyWorld& w, py::object v) {
                Vec3 g = vec3(v, "gravity");
                dWorldSetGravity(w.id(), g[0], g[1], g[2]);
            },
            "Gravity, shape (3,).")
        .ZPY_WORLD_REAL("erp", dWorldGetERP, dWorldSetERP, "Global error reduction parameter.")
        .ZPY_WORLD_REAL("cfm", dWorldGetCFM, dWorldSetCFM, "Global constraint force mixing.")
        .def_property(
            "quick_step_iterations",
            [](PyWorld& w) { return dWorldGetQuickStepNumIterations(w.id()); },
            [](PyWorld& w, int n) {
                // The other way to set this, the iterations argument of step_frame, treats 0 as
                // "leave it alone"; here 0 is an error.
                if (n < 1) fail("quick_step_iterations must be at least 1");
                dWorldSetQuickStepNumIterations(w.id(), n);
            },
            "Sweeps of the iterative stepper (default 20).")
        .ZPY_WORLD_REAL("quick_step_w", dWorldGetQuickStepW, dWorldSetQuickStepW,
                        "Over-relaxation factor of the iterative stepper.")
        .def_property(
            "quick_step_warm_start",
            [](PyWorld& w) { return double(dWorldGetQuickStepWarmStart(w.id())); },
            [](PyWorld& w, double r) {
                // The condition is stated positively and then negated, so that NaN is refused too.
                if (!(r >= 0 && r <= 1)) fail("quick_step_warm_start must be between 0 and 1");
                dWorldSetQuickStepWarmStart(w.id(), dReal(r));
            },
            "Share (0 to 1) of the last step's constraint forces the iterative stepper starts\n"
            "from (an extension; default 0, each step starts from zero).")
        .ZPY_WORLD_REAL("contact_max_correcting_velocity", dWorldGetContactMaxCorrectingVel,
                        dWorldSetContactMaxCorrectingVel,
                        "Largest velocity contacts may use to correct penetration.")
        .ZPY_WORLD_REAL("contact_surface_layer", dWorldGetContactSurfaceLayer,
                        dWorldSetContactSurfaceLayer,
                        "Penetration depth allowed without correction.")
        .def_property(
            "auto_disable", [](PyWorld& w) { return dWorldGetAutoDisableFlag(w.id()) != 0; },
            [](PyWorld& w, bool v) { dWorldSetAutoDisableFlag(w.id(), v); },
            "Default auto-disable flag of new bodies.")
        .ZPY_WORLD_REAL("auto_disable_time", dWorldGetAutoDisableTime, dWorldSetAutoDisableTime,
                        "Default idle time before a body is disabled.")
        .def_property(
            "auto_disable_steps", [](PyWorld& w) { return dWorldGetAutoDisableSteps(w.id()); },
            [](PyWorld& w, int n) { dWorldSetAutoDisableSteps(w.id(), n); },
            "Default idle steps before a body is disabled.")
        .def_property_readonly(
            "auto_disable_average_samples",
            [](PyWorld& w) { return dWorldGetAutoDisableAverageSamplesCount(w.id()); },
            "Samples averaged by the auto-disable test.")
        .ZPY_WORLD_REAL("auto_disable_linear_threshold", dWorldGetAutoDisableLinearThreshold,
                        dWorldSetAutoDisableLinearThreshold, "Default idle linear speed.")
        .ZPY_WORLD_REAL("auto_disable_angular_threshold", dWorldGetAutoDisableAngularThreshold,
                        dWorldSetAutoDisableAngularThreshold, "Default idle angular speed.")
        .ZPY_WORLD_REAL("linear_damping", dWorldGetLinearDamping, dWorldSetLinearDamping,
                        "Default linear damping of new bodies.")
        .ZPY_WORLD_REAL("angular_damping", dWorldGetAngularDamping, dWorldSetAngularDamping,
                        "Default angular damping of new bodies.")
        .ZPY_WORLD_REAL("linear_damping_threshold", dWorldGetLinearDampingThreshold,
                        dWorldSetLinearDampingThreshold, "Speed below which linear damping is off.")
        .ZPY_WORLD_REAL("angular_damping_threshold", dWorldGetAngularDampingThreshold,
                        dWorldSetAngularDampingThreshold,
                        "Speed below which angular damping is off.")
        .def_property(
            "max_angular_speed", [](PyWorld& w) { return dWorldGetMaxAngularSpeed(w.id()); },
            [](PyWorld& w, double v) {
                // finiteReal is not used, because infinity is a valid value here and means no
                // limit.
                if (std::isnan(v)) fail("max_angular_speed must be a number");
                dWorldSetMaxAngularSpeed(w.id(), v);
            },
            "Default largest angular speed of new bodies (inf: no limit).")
        .def_property(
            "auto_enable_depth", [](PyWorld& w) { return dWorldGetAutoEnableDepthSF1(w.id()); },
            [](PyWorld& w, int n) { dWorldSetAutoEnableDepthSF1(w.id(), n); },
            "Auto-enable depth of the fast iterative stepper.")
        .def(
            "step",
            [](PyWorld& w, double dt) {
                // The handle is fetched first, so stepping a destroyed world reports that and not
                // a bad time step.
                dWorldID id = w.id();
                if (!(dt > 0) || !std::isfinite(dt))
                    fail("the time step must be positive and finite");
                // Stepping moves bodies and their geoms, which must not happen while a space is
                // being walked; Python code run by a collision pass could otherwise do so.
                if (g_locks) fail("a world cannot step during a collision pass");
                dWorldStep(id, dt);
                // Warnings are issued after the step has finished. If a filter turns one into an
                // exception, the caller sees an error although the world has already advanced.
                flushMessages();
            },
            py::arg("dt"), "One step of the direct (exact) stepper.")
        .def(
            "quick_step",
            [](PyWorld& w, double dt) {
                dWorldID id = w.id();
                if (!(dt > 0) || !std::isfinite(dt))
                    fail("the time step must be positive and finite");
                if (g_locks) fail("a world cannot step during a collision pass");
                dWorldQuickStep(id, dt);
                flushMessages();
            },
            py::arg("dt"), "One step of the iterative stepper.")
        .def(
            "step_fast",
            [](PyWorld& w, double dt, int iterations) {
                dWorldID id = w.id();
                if (!(dt > 0) || !std::isfinite(dt))
                    fail("the time step must be positive and finite");
                if (iterations < 1) fail("iterations must be at least 1");
                if (g_locks) fail("a world cannot step during a collision pass");
                dWorldStepFast1(id, dt, iterations);
                flushMessages();
            },
            py::arg("dt"), py::arg("iterations") = 10, "One step of the fast iterative stepper.")
        .def("step_frame", &stepFrame, py::arg("space"), py::arg("dt"),
             py::arg("contacts") = SurfaceParams{}, py::arg("max_contacts") = 4,
             py::arg("stepper") = "quick", py::arg("iterations") = 0, py::arg("frames") = 1, R"doc(
Runs whole frames in C++: collide `space` (and the spaces nested in it),
make a contact joint for each contact point with the surface `contacts`
(at most `max_contacts` per geom pair; pairs of two static geoms, of one
body, or of bodies joined by a non-contact joint are skipped), step with
``stepper`` ("quick" or "direct") and empty the contact joints. `iterations`,
when positive, sets quick_step_iterations first. `frames` repeats the frame.
Returns the number of contacts of the last frame.)doc")
        .def("destroy", &destroyWorld,
             "Destroys the world with its bodies and joints now; their Python objects then raise.")
        .def_property_readonly(
            "alive", [](PyWorld& w) { return w.r()->id != nullptr; },
            "False once the world has been destroyed.")
        .def_property_readonly(
            "bodies",
            [](PyWorld& w) {
                w.id();
                // Filled directly, without add(): all bodies share this one world, so it is held
                // once at the end and no search per body is needed. The array is a snapshot;
                // bodies made later do not appear in it.
                BodyArray a;
                a.recs.reserve(w.r()->bodies.size());
                for (auto& b : w.r()->bodies)
                    a.recs.push_back(b);
                a.worlds.push_back(w.rec);
                return a;
            },
            "All bodies of the world in creation order, as a zarvo.BodyArray.")
        .def_property_readonly(
            "joints",
            [](PyWorld& w) {
                w.id();
                py::list out;
                for (auto& j : w.r()->joints)
                    out.append(wrapJoint(j.get()));
                // Grouped joints are owned by their groups, and the world knows them only by plain
                // pointers, so they are gathered from the second list. wrapJoint reuses the Python
                // object of a joint that has one.
                for (JointRec* j : w.r()->grouped)
                    out.append(wrapJoint(j));
                return out;
            },
            "The world's joints (those in groups last).")
        .def("export_dif", &exportDif, py::arg("prefix") = "",
             "The world in the dynamics interchange text format.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyWorld& w, py::args) { destroyWorld(w); })
        .def("__eq__", [](const PyWorld& a, const PyWorld& b) { return a.rec == b.rec; })
        .def("__hash__", [](const PyWorld& w) { return std::hash<void*>()(w.rec.get()); })
        .def("__repr__", [](PyWorld& w) {
            // Uses the record and not id(), so that printing a destroyed world gives a text
            // instead of raising.
            if (!w.r()->id) return std::string("<zarvo.World (destroyed)>");
            return "<zarvo.World with " + std::to_string(w.r()->bodies.size()) + " bodies>";
        });

    py::class_<PyBody>(m, "Body", R"doc(
A rigid body of a world. ``zarvo.Body(world, mass=zarvo.Mass.sphere(1000, 0.1),
position=(0, 0, 1))``; keyword arguments set properties. The world owns the
body: dropping the Python object leaves the body in the world
(``world.bodies`` finds it again); ``destroy()`` removes it.)doc")
        .def(py::init([](PyWorld& w) {
                 // Raises for a destroyed world before newBody passes its null handle to the
                 // engine.
                 w.id();
                 return new PyBody(newBody(*w.r()));
             }),
             py::arg("world"))
        .def_property_readonly("world",
                               [](PyBody& b) {
                                   // The liveness check comes first because the record's world
                                   // pointer is null once the body is destroyed.
                                   b.id();
                                   return wrapWorld(b.r()->world);
                               })
        .def_property(
            "position", [](PyBody& b) { return array3(dBodyGetPosition(b.id())); },
            [](PyBody& b, py::object v) {
                Vec3 p = vec3(v, "position");
                // Moving a body moves its geoms, so this goes through movable() and not id(), and
                // is refused while a collision pass runs over a space that holds one of them.
                dBodySetPosition(movable(b), p[0], p[1], p[2]);
            },
            "Position of the body origin (centre of mass), shape (3,).")
        .def_property(
            "quaternion", [](PyBody& b) { return array4(dBodyGetQuaternion(b.id())); },
            [](PyBody& b, py::object v) {
                Vec4 q = vec4(v, "quaternion");
                // A zero quaternion gives no orientation and cannot be normalized, so it is
                // refused before the body is touched.
                if (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0)
                    fail("quaternion must not be zero");
                dBodySetQuaternion(movable(b), q.data());
            },
            "Orientation as a quaternion (w, x, y, z), shape (4,).")
        .def_property(
            "rotation", [](PyBody& b) { return arrayMatrix3(dBodyGetRotation(b.id())); },
            [](PyBody& b, py::object v) {
                dMatrix3 R;
                matrix3(v, "rotation", R);
                dBodySetRotation(movable(b), R);
            },
            "Orientation as a 3x3 matrix mapping body to world coordinates.")
        .def_property(
            "linear_velocity", [](PyBody& b) { return array3(dBodyGetLinearVel(b.id())); },
            [](PyBody& b, py::object v) {
                Vec3 p = vec3(v, "linear_velocity");
                dBodySetLinearVel(movable(b), p[0], p[1], p[2]);
            },
            "Linear velocity, shape (3,).")
        .def_property(
            "angular_velocity", [](PyBody& b) { return array3(dBodyGetAngularVel(b.id())); },
            [](PyBody& b, py::object v) {
                Vec3 p = vec3(v, "angular_velocity");
                dBodySetAngularVel(movable(b), p[0], p[1], p[2]);
            },
            "Angular velocity, shape (3,).")
        .def_property(
            "force", [](PyBody& b) { return array3(dBodyGetForce(b.id())); },
            [](PyBody& b, py::object v) {
                Vec3 p = vec3(v, "force");
                // Plain id() is enough here and for the torque: a force moves nothing until the
                // next step, so it may be set during a collision pass.
                dBodySetForce(b.id(), p[0], p[1], p[2]);
            },
            "Force accumulated for the next step, shape (3,).")
        .def_property(
            "torque", [](PyBody& b) { return array3(dBodyGetTorque(b.id())); },
            [](PyBody& b, py::object v) {
                Vec3 p = vec3(v, "torque");
                dBodySetTorque(b.id(), p[0], p[1], p[2]);
            },
            "Torque accumulated for the next step, shape (3,).")
        .def_property(
            "mass",
            [](PyBody& b) {
                Mass r;
                // Fills a separate record, so body.mass.adjust(2) changes the copy and not the
                // body; the changed record has to be assigned back.
                dBodyGetMass(b.id(), &r.m);
                return r;
            },
            [](PyBody& b, const Mass& v) {
                dBodyID id = b.id();
                // Checked before the engine sees it, so a refused mass leaves the body with its
                // old one.
                checkBodyMass(v.m);
                dBodySetMass(id, &v.m);
                flushMessages();
            },
            "The body's zarvo.Mass (a copy); assign a new record to change it.")
        .def_property(
            "enabled", [](PyBody& b) { return dBodyIsEnabled(b.id()) != 0; },
            [](PyBody& b, bool v) { v ? dBodyEnable(b.id()) : dBodyDisable(b.id()); },
            "Whether the body takes part in steps.")
        .def_property(
            "kinematic", [](PyBody& b) { return dBodyIsKinematic(b.id()) != 0; },
            [](PyBody& b, bool v) { v ? dBodySetKinematic(b.id()) : dBodySetDynamic(b.id()); },
            "A kinematic body moves with its velocities and ignores forces.")
        .def_property(
            "gravity_mode", [](PyBody& b) { return dBodyGetGravityMode(b.id()) != 0; },
            [](PyBody& b, bool v) { dBodySetGravityMode(b.id(), v); },
            "Whether gravity acts on the body.")
        .def_property(
            "finite_rotation_mode",
            [](PyBody& b) { return dBodyGetFiniteRotationMode(b.id()) != 0; },
            [](PyBody& b, bool v) { dBodySetFiniteRotationMode(b.id(), v); },
            "Finite (instead of infinitesimal) rotation updates.")
        .def_property(
            "finite_rotation_axis",
            [](PyBody& b) {
                // As with the other vector getters that fill a buffer, the result is copied into a
                // new numpy array of three values.
                dVector3 r;
                dBodyGetFiniteRotationAxis(b.id(), r);
                return array3(r);
            },
            [](PyBody& b, py::object v) {
                Vec3 p = vec3(v, "finite_rotation_axis");
                dBodySetFiniteRotationAxis(b.id(), p[0], p[1], p[2]);
            },
            "Axis of finite rotation updates (zero: the full rotation).")
        .def_property(
            "gyroscopic_mode", [](PyBody& b) { return dBodyGetGyroscopicMode(b.id()) != 0; },
            [](PyBody& b, bool v) { dBodySetGyroscopicMode(b.id(), v); },
            "Whether the gyroscopic term is integrated.")
        .def_property(
            "auto_disable", [](PyBody& b) { return dBodyGetAutoDisableFlag(b.id()) != 0; },
            [](PyBody& b, bool v) { dBodySetAutoDisableFlag(b.id(), v); }, "Auto-disable flag.")
        .ZPY_BODY_REAL("auto_disable_time", dBodyGetAutoDisableTime, dBodySetAutoDisableTime,
                       "Idle time before the body is disabled.")
        .def_property(
            "auto_disable_steps", [](PyBody& b) { return dBodyGetAutoDisableSteps(b.id()); },
            [](PyBody& b, int n) { dBodySetAutoDisableSteps(b.id(), n); },
            "Idle steps before the body is disabled.")
        .ZPY_BODY_REAL("auto_disable_linear_threshold", dBodyGetAutoDisableLinearThreshold,
                       dBodySetAutoDisableLinearThreshold, "Idle linear speed.")
        .ZPY_BODY_REAL("auto_disable_angular_threshold", dBodyGetAutoDisableAngularThreshold,
                       dBodySetAutoDisableAngularThreshold, "Idle angular speed.")
        .ZPY_BODY_REAL("linear_damping", dBodyGetLinearDamping, dBodySetLinearDamping,
                       "Linear damping scale.")
        .ZPY_BODY_REAL("angular_damping", dBodyGetAngularDamping, dBodySetAngularDamping,
                       "Angular damping scale.")
        .ZPY_BODY_REAL("linear_damping_threshold", dBodyGetLinearDampingThreshold,
                       dBodySetLinearDampingThreshold, "Speed below which linear damping is off.")
        .ZPY_BODY_REAL("angular_damping_threshold", dBodyGetAngularDampingThreshold,
                       dBodySetAngularDampingThreshold, "Speed below which angular damping is off.")
        .def_property(
            "max_angular_speed", [](PyBody& b) { return dBodyGetMaxAngularSpeed(b.id()); },
            [](PyBody& b, double v) {
                // As for the world's setting, infinity is let through and NaN is not.
                if (std::isnan(v)) fail("max_angular_speed must be a number");
                dBodySetMaxAngularSpeed(b.id(), v);
            },
            "Largest angular speed (inf: no limit).")
        .def(
            "set_auto_disable_defaults", [](PyBody& b) { dBodySetAutoDisableDefaults(b.id()); },
            "Takes the world's auto-disable settings.")
        .def(
            "set_damping_defaults", [](PyBody& b) { dBodySetDampingDefaults(b.id()); },
            "Takes the world's damping settings.")
        .def(
            "add_force",
            [](PyBody& b, py::object f, py::object at, bool relative, bool atRelative) {
                dBodyID id = b.id();
                Vec3 v = vec3(f, "force");
                // Without a point the force acts at the centre, and at_relative has no effect in
                // that case.
                if (at.is_none()) {
                    relative ? dBodyAddRelForce(id, v[0], v[1], v[2])
                             : dBodyAddForce(id, v[0], v[1], v[2]);
                    return;
                }
                Vec3 p = vec3(at, "at");
                // The two flags are independent: relative chooses the frame of the force and
                // at_relative that of the point, which gives four engine calls. A thruster fixed
                // to the body uses both; a rope pulling straight up on a point of the body sets
                // at_relative alone.
                if (relative)
                    atRelative ? dBodyAddRelForceAtRelPos(id, v[0], v[1], v[2], p[0], p[1], p[2])
                               : dBodyAddRelForceAtPos(id, v[0], v[1], v[2], p[0], p[1], p[2]);
                else
                    atRelative ? dBodyAddForceAtRelPos(id, v[0], v[1], v[2], p[0], p[1], p[2])
                               : dBodyAddForceAtPos(id, v[0], v[1], v[2], p[0], p[1], p[2]);
            },
            py::arg("force"), py::arg("at") = py::none(), py::arg("relative") = false,
            py::arg("at_relative") = false, R"doc(
Adds a force for the next step: in world coordinates, or in body coordinates
with ``relative=True``; applied at the centre, or at point `at` (world
coordinates, or body coordinates with ``at_relative=True``).)doc")
        .def(
            "add_torque",
            [](PyBody& b, py::object t, bool relative) {
                Vec3 v = vec3(t, "torque");
                relative ? dBodyAddRelTorque(b.id(), v[0], v[1], v[2])
                         : dBodyAddTorque(b.id(), v[0], v[1], v[2]);
            },
            py::arg("torque"), py::arg("relative") = false,
            "Adds a torque (world frame, or body frame with relative=True).")
        .def(
            "point_to_world",
            [](PyBody& b, py::object p) {
                Vec3 v = vec3(p, "point");
                dVector3 r;
                // The engine takes the body's position and rotation into account here;
                // vector_to_world below applies the rotation alone, as a direction has no place.
                dBodyGetRelPointPos(b.id(), v[0], v[1], v[2], r);
                return array3(r);
            },
            py::arg("point"), "World position of a point given in body coordinates.")
        .def(
            "point_from_world",
            [](PyBody& b, py::object p) {
                Vec3 v = vec3(p, "point");
                dVector3 r;
                dBodyGetPosRelPoint(b.id(), v[0], v[1], v[2], r);
                return array3(r);
            },
            py::arg("point"), "Body coordinates of a world point.")
        .def(
            "point_velocity",
            [](PyBody& b, py::object p, bool relative) {
                Vec3 v = vec3(p, "point");
                dVector3 r;
                // The flag tells how the point is given, not the result: both calls return the
                // velocity in world coordinates.
                relative ? dBodyGetRelPointVel(b.id(), v[0], v[1], v[2], r)
                         : dBodyGetPointVel(b.id(), v[0], v[1], v[2], r);
                return array3(r);
            },
            py::arg("point"), py::arg("relative") = false,
            "World velocity of a point (world coordinates, or body coordinates with "
            "relative=True).")
        .def(
            "vector_to_world",
            [](PyBody& b, py::object p) {
                Vec3 v = vec3(p, "vector");
                dVector3 r;
                dBodyVectorToWorld(b.id(), v[0], v[1], v[2], r);
                return array3(r);
            },
            py::arg("vector"), "A body-frame vector in world coordinates.")
        .def(
            "vector_from_world",
            [](PyBody& b, py::object p) {
                Vec3 v = vec3(p, "vector");
                dVector3 r;
                dBodyVectorFromWorld(b.id(), v[0], v[1], v[2], r);
                return array3(r);
            },
            py::arg("vector"), "A world vector in body coordinates.")
        .def_property_readonly(
            "geoms", [](PyBody& b) { return bodyGeoms(b.id()); }, "The geoms attached to the body.")
        .def_property_readonly(
            "joints",
            [](PyBody& b) {
                dBodyID id = b.id();
                py::list out;
                const int n = dBodyGetNumJoints(id);
                for (int i = 0; i < n; ++i) {
                    dJointID j = dBodyGetJoint(id, i);
                    // The joint's data pointer leads to its record. A joint without one, like the
                    // contact joints step_frame makes, has no Python side and is left out.
                    JointRec* r = static_cast<JointRec*>(dJointGetData(j));
                    if (r) out.append(wrapJoint(r));
                }
                return out;
            },
            "The joints attached to the body.")
        .def(
            "connected_to",
            [](PyBody& b, PyBody& o, bool ignoreContacts) {
                // With ignore_contacts the test is the one step_frame uses to skip pairs, where
                // contact joints do not count as a connection.
                return (ignoreContacts ? dAreConnectedExcluding(b.id(), o.id(), dJointTypeContact)
                                       : dAreConnected(b.id(), o.id())) != 0;
            },
            py::arg("other"), py::arg("ignore_contacts") = false,
            "Whether a joint joins the two bodies.")
        .def(
            "destroy",
            [](PyBody& b) {
                // A second destroy() does nothing, as for worlds.
                if (!b.r()->id) return;
                checkBodyUnlocked(b.r()->id);
                dBodyDestroy(b.r()->id);
                // Cleared straight after the engine call, so that later uses through this or
                // another holder of the record, such as a BodyArray, raise instead of reaching a
                // freed body.
                b.r()->id = nullptr;
                // The world is read before the field is cleared, as its list is still needed for
                // the erase.
                WorldRec* w = b.r()->world;
                b.r()->world = nullptr;
                // Drops the world's share of the record. The record itself survives, since the
                // wrapper running this method holds one too.
                w->bodies.erase(b.r()->it);
            },
            "Destroys the body; its geoms stay, static, and its joints are detached.")
        .def_property_readonly(
            "alive", [](PyBody& b) { return b.r()->id != nullptr; },
            "False once the body has been destroyed.")
        .def("__eq__", [](const PyBody& a, const PyBody& b) { return a.rec == b.rec; })
        .def("__hash__", [](const PyBody& b) { return std::hash<void*>()(b.rec.get()); })
        .def("__repr__", [](PyBody& b) {
            if (!b.r()->id) return std::string("<zarvo.Body (destroyed)>");
            // Read through the record after the test above, so that repr works for a live and for
            // a destroyed body.
            const dReal* p = dBodyGetPosition(b.r()->id);
            char buf[120];
            std::snprintf(buf, sizeof(buf), "<zarvo.Body at (%g, %g, %g)>", p[0], p[1], p[2]);
            return std::string(buf);
        });

    py::class_<BodyArray>(m, "BodyArray", R"doc(
A fixed list of bodies whose state reads and writes as numpy arrays, one
row per body, without a Python loop: ``positions`` and ``linear_velocities``
and ``angular_velocities`` (n, 3), ``quaternions`` (n, 4), ``rotations``
(n, 3, 3). ``zarvo.BodyArray([b1, b2, ...])`` or ``world.bodies``. Writes
take arrays of exactly that shape and of a real dtype.)doc")
        .def(py::init([](py::object seq) { return bodyArrayFrom(seq); }), py::arg("bodies"))
        .def("__len__", [](const BodyArray& a) { return a.recs.size(); })
        .def("__getitem__",
             [](const BodyArray& a, py::ssize_t i) {
                 // Negative indices count from the end, as in a Python list: with 3 bodies, -1
                 // becomes 2, and -4 becomes -1, which raises. The IndexError also ends a plain
                 // for loop over the array.
                 const py::ssize_t n = py::ssize_t(a.recs.size());
                 if (i < 0) i += n;
                 if (i < 0 || i >= n) throw py::index_error("body index out of range");
                 // Works for destroyed bodies too, since the record is still there; the Body
                 // returned then raises on use, and its alive property is False.
                 return wrapBody(a.recs[std::size_t(i)].get());
             })
        .def_property(
            "positions", [](const BodyArray& a) { return a.get(&dBodyGetPosition, 3); },
            [](const BodyArray& a, py::object v) { a.set3(v, &dBodySetPosition, "positions"); },
            "Positions, shape (n, 3).")
        .def_property(
            "linear_velocities", [](const BodyArray& a) { return a.get(&dBodyGetLinearVel, 3); },
            [](const BodyArray& a, py::object v) {
                a.set3(v, &dBodySetLinearVel, "linear_velocities");
            },
            "Linear velocities, shape (n, 3).")
        .def_property(
            "angular_velocities", [](const BodyArray& a) { return a.get(&dBodyGetAngularVel, 3); },
            [](const BodyArray& a, py::object v) {
                a.set3(v, &dBodySetAngularVel, "angular_velocities");
            },
            "Angular velocities, shape (n, 3).")
        .def_property(
            "quaternions", [](const BodyArray& a) { return a.get(&dBodyGetQuaternion, 4); },
            [](const BodyArray& a, py::object v) {
                auto q = a.rows(v, 4, "quaternions");
                const double* d = q.data();
                // All rows are tested before any is written, and the error names the row, so one
                // zero quaternion leaves every body as it was.
                for (std::size_t i = 0; i < a.recs.size(); ++i)
                    if (d[4 * i] == 0 && d[4 * i + 1] == 0 && d[4 * i + 2] == 0 &&
                        d[4 * i + 3] == 0)
                        fail("quaternions: row " + std::to_string(i) + " is zero");
                const std::vector<dBodyID> ids = a.movableIds();
                // Row i starts at d + 4 * i, so row 2 is read from elements 8 to 11.
                for (std::size_t i = 0; i < ids.size(); ++i)
                    dBodySetQuaternion(ids[i], d + 4 * i);
            },
            "Orientations as quaternions (w, x, y, z), shape (n, 4).")
        .def_property(
            "rotations",
            [](const BodyArray& a) {
                const std::vector<dBodyID> ids = a.ids();
                py::array_t<double> out({py::ssize_t(ids.size()), py::ssize_t(3), py::ssize_t(3)});
                double* d = out.mutable_data();
                // Packs each matrix into nine values and drops the engine's row padding: for body
                // 1, row 2, column 0, R[8] goes to d[9 + 6 + 0] = d[15].
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    const dReal* R = dBodyGetRotation(ids[i]);
                    for (int r = 0; r < 3; ++r)
                        for (int c = 0; c < 3; ++c)
                            d[9 * i + 3 * r + c] = R[4 * r + c];
                }
                return out;
            },
            [](const BodyArray& a, py::object v) {
                // rows() handles two dimensions only, so the checks for the three-dimensional case
                // are made here: the exact shape, then finite values.
                py::array_t<double, py::array::c_style> R = realArray(v, "rotations");
                if (R.ndim() != 3 || R.shape(0) != py::ssize_t(a.recs.size()) || R.shape(1) != 3 ||
                    R.shape(2) != 3)
                    fail("rotations: expected shape (" + std::to_string(a.recs.size()) + ", 3, 3)");
                const double* d = R.data();
                for (py::ssize_t i = 0; i < R.size(); ++i)
                    if (!std::isfinite(d[i])) fail("rotations: values must be finite");
                // Fetched after the value checks and before the first write, so a destroyed or
                // locked body stops the call while all bodies are still unchanged.
                const std::vector<dBodyID> ids = a.movableIds();
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    dMatrix3 m3;
                    // The reverse of the getter: nine packed values are spread over rows of four,
                    // and the fourth place of each row is set to 0.
                    for (int r = 0; r < 3; ++r) {
                        for (int c = 0; c < 3; ++c)
                            m3[4 * r + c] = d[9 * i + 3 * r + c];
                        m3[4 * r + 3] = 0;
                    }
                    dBodySetRotation(ids[i], m3);
                }
            },
            "Rotation matrices, shape (n, 3, 3).")
        .def_property_readonly(
            "enabled",
            [](const BodyArray& a) {
                const std::vector<dBodyID> ids = a.ids();
                // A boolean array, so it can serve directly as a numpy mask on the rows of the
                // other arrays, for example positions[enabled].
                py::array_t<bool> out(py::ssize_t(ids.size()));
                bool* d = out.mutable_data();
                for (std::size_t i = 0; i < ids.size(); ++i)
                    d[i] = dBodyIsEnabled(ids[i]) != 0;
                return out;
            },
            "Whether each body is enabled, shape (n,).")
        .def(
            "add_forces",
            [](const BodyArray& a, py::object v) {
                auto f = a.rows(v, 3, "forces");
                // ids() and not movableIds(): adding forces moves nothing, so it is allowed during
                // a collision pass. A body listed twice receives the forces of both its rows.
                const std::vector<dBodyID> ids = a.ids();
                const double* d = f.data();
                for (std::size_t i = 0; i < ids.size(); ++i)
                    dBodyAddForce(ids[i], d[3 * i], d[3 * i + 1], d[3 * i + 2]);
            },
            py::arg("forces"), "Adds one world-frame force per body, shape (n, 3).")
        .def("__repr__", [](const BodyArray& a) {
            return "<zarvo.BodyArray of " + std::to_string(a.recs.size()) + " bodies>";
        });
}

} // namespace zpy
