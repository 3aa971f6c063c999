// Geoms of every class, spaces of every kind, mesh and terrain data, and
// collision calls with Python callbacks.
#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <exception>

#include "common.h"

namespace zpy {

namespace {

// Exposes the engine's shapes, spaces, mesh data and terrain data to Python, together with the
// calls that collide them. A constructor checks its arguments, creates the engine geom and hands
// the id to registerGeom, which ties a GeomRec to it and files that record in the parent space.
// wrapGeom goes the other way, from a record to a Python object of the fitting class. The records
// mirror the engine's own nesting, so adding, removing and setting a transform's geom must change
// both sides together. Collision passes raise lock counts on the records of the spaces involved,
// and operations that would disturb a running pass are refused by looking at those counts.
struct PySphere : PyGeom {
    using PyGeom::PyGeom;
};
// These structs add no state or behaviour. They are separate C++ types so that pybind11 can bind
// each one to its own Python class, and wrapGeom picks among them by the engine's class number.
struct PyBox : PyGeom {
    using PyGeom::PyGeom;
};
struct PyPlane : PyGeom {
    using PyGeom::PyGeom;
};
struct PyCapsule : PyGeom {
    using PyGeom::PyGeom;
};
struct PyCylinder : PyGeom {
    using PyGeom::PyGeom;
};
struct PyRay : PyGeom {
    using PyGeom::PyGeom;
};
struct PyConvex : PyGeom {
    using PyGeom::PyGeom;
};
struct PyTransform : PyGeom {
    using PyGeom::PyGeom;
};
struct PyTriMesh : PyGeom {
    using PyGeom::PyGeom;
};
struct PyHeightfield : PyGeom {
    using PyGeom::PyGeom;
};
// The concrete spaces derive from this type, so the isinstance test in spaceArg accepts them all
// with one check and the shared space methods are bound once.
struct PySpace : PyGeom {
    using PyGeom::PyGeom;
};
struct PySimpleSpace : PySpace {
    using PySpace::PySpace;
};
struct PyHashSpace : PySpace {
    using PySpace::PySpace;
};
struct PySAPSpace : PySpace {
    using PySpace::PySpace;
};
struct PyQuadTreeSpace : PySpace {
    using PySpace::PySpace;
};

// In the engine a space is itself a geom, so the one id stored in the record serves as both kinds
// of handle. The cast is valid only for a record whose isSpace is set; callers get such a record
// from spaceArg.
dSpaceID sid(const GeomRec* r) {
    return reinterpret_cast<dSpaceID>(r->id);
}

// True when this space, or a space nested in it, is under a Python pass.
bool treeLocked(const GeomRec* g) {
    // g_locks is the sum of the lock counts of the spaces under a pass, so zero settles the
    // question without looking at any record. That is the usual case outside a callback.
    if (g_locks == 0) return false;
    if (inLockedSpace(g)) return true;
    // nestedSpaces counts the direct members that are spaces. A flat space with ten thousand
    // spheres has a count of zero and skips the loop; otherwise the search goes down into the
    // member spaces only.
    if (g->isSpace && g->nestedSpaces)
        for (auto& m : g->members)
            if (m->isSpace && treeLocked(m.get())) return true;
    return false;
}

// A space argument for a constructor: None, or a live space open to changes.
GeomRec* spaceArg(py::handle o) {
    // A null result means that the geom is created outside any space. It is not an error, and the
    // constructors pass the null on to the engine as well.
    if (o.is_none()) return nullptr;
    if (!py::isinstance<PySpace>(o)) fail("space must be a zarvo space or None");
    PyGeom& s = o.cast<PyGeom&>();
    // The returned id is dropped: the call is here for its check that the space has not been
    // destroyed.
    s.id();
    // A constructor puts its new geom straight into the space, which would change the member list
    // while the engine is walking it.
    if (inLockedSpace(s.rec.get()))
        fail("geoms cannot be added to a space whose collision pass is running");
    // The pointer does not own the record. It stays valid because the caller's Python argument
    // holds the wrapper, and so the record, for the length of the constructor.
    return s.rec.get();
}

// Checks type and liveness in one place. The reference returned points into the Python object, so
// the caller has to keep that object alive while using it.
PyGeom& geomArg(py::handle o, const char* what) {
    if (!py::isinstance<PyGeom>(o)) fail(std::string(what) + " must be a zarvo geom");
    PyGeom& g = o.cast<PyGeom&>();
    g.id();
    return g;
}

// Builds the record for a geom that the engine has just created. The engine already put the geom
// in its space during creation, so only the record side is updated here and there is no dSpaceAdd
// call. The space given must be the one used to create the geom, or the two sides would disagree.
std::shared_ptr<GeomRec> registerGeom(dGeomID id, GeomRec* space) {
    auto r = makeRecord<GeomRec>();
    r->id = id;
    // The class number and the space flag are copied into the record so that they can still be
    // read after the engine geom is gone; geomRepr uses the class to name a destroyed geom.
    r->cls = dGeomGetClass(id);
    r->isSpace = dGeomIsSpace(id) != 0;
    // The engine geom carries the address of its record as user data, which leads from a bare
    // engine id back to the record. The pointer adds no reference, so the record has to outlive
    // the engine geom.
    dGeomSetData(id, r.get());
    if (space) {
        // The link upward is a plain pointer while the member list holds shared pointers downward.
        // Owning pointers in both directions would form a cycle that is never freed.
        r->parent = space;
        space->members.push_back(r);
        // Remembering the position lets spaceRemove erase the record without a search. This relies
        // on a container whose iterators stay valid while other members come and go, as those of
        // std::list do.
        r->it = std::prev(space->members.end());
        // Must stay in step with the member list: treeLocked skips the members altogether when
        // this count is zero.
        if (r->isSpace) space->nestedSpaces++;
    }
    return r;
}

// Wraps a newly created engine geom in its Python type. The id argument is evaluated before the
// call, so the engine geom already exists here, and the space must be the same one that was given
// to the engine.
template <class T> std::unique_ptr<T> made(dGeomID id, GeomRec* space) {
    return std::make_unique<T>(registerGeom(id, space));
}

// The test is written as !(v >= 0) because comparisons with NaN are false, so NaN is refused too.
// Infinity passes the comparison and is caught by isfinite. Zero is accepted.
void checkNonNegative(double v, const char* what) {
    if (!(v >= 0) || !std::isfinite(v))
        fail(std::string(what) + " must be finite and not negative");
}

// Differs from checkNonNegative in refusing zero as well. NaN fails the comparison and infinity
// fails isfinite.
void checkPositive(double v, const char* what) {
    if (!(v > 0) || !std::isfinite(v)) fail(std::string(what) + " must be positive and finite");
}

// Zero is allowed in spite of the name: (1, 0, 2) passes as a flat box, while (1, -1, 2) raises.
Vec3 positiveLengths(py::handle o) {
    Vec3 l = vec3(o, "lengths");
    for (double x : l)
        checkNonNegative(x, "lengths");
    return l;
}

// The offset is passed on as given and is not scaled by the length of the normal, so it is to be
// read as a distance along the unit normal.
Vec4 planeParams(py::handle normal, double offset) {
    Vec3 n = axis3(normal, "normal");
    return {n[0], n[1], n[2], finiteReal(offset, "offset")};
}

// The pair callback of Python collision passes: the first exception stops
// further calls and is raised once the engine's pass has returned.
struct CallbackContext {
    // Holds a reference to the Python callable, so that it stays alive for the whole pass even if
    // the callback drops the caller's own reference.
    py::object callback;
    // Null until a call fails. It doubles as the stop flag that pythonNearCallback tests on entry.
    std::exception_ptr error;
};

// Called by the engine once per candidate pair. No exception may leave it, because the engine's
// frames lie between here and collideSpace or collide2 and are not written to be unwound.
void pythonNearCallback(void* data, dGeomID o1, dGeomID o2) {
    CallbackContext* c = static_cast<CallbackContext*>(data);
    // The engine offers no way to end a pass early, so after a failure the remaining pairs are
    // simply passed over.
    if (c->error) return;
    try {
        c->callback(geomObject(o1), geomObject(o2));
    } catch (...) {
        // Catching everything covers errors raised in Python as well as C++ exceptions from
        // building the geom objects or the call itself.
        c->error = std::current_exception();
    }
}

// The spaces under a pass are closed to changes until it ends.
struct PassLock {
    // Plain pointers, so the records must outlive this object. In collideSpace and collide2 the
    // geoms passed as arguments hold them.
    std::vector<GeomRec*> spaces;
    // Plain geoms are ignored, so collide2 can pass both its arguments without knowing which of
    // them is a space.
    void lock(GeomRec* s) {
        if (!s->isSpace) return;
        // A count rather than a flag, because a callback may start another pass over the same
        // space. The count then goes 1, 2, 1, and the space stays closed until the outer pass ends
        // too.
        s->lock++;
        g_locks++;
        spaces.push_back(s);
    }
    // Undoes what lock() did for each recorded space. Being a destructor it also runs when an
    // exception passes through, so a failure cannot leave a space closed.
    ~PassLock() {
        for (GeomRec* s : spaces) {
            s->lock--;
            g_locks--;
        }
    }
};

void collideSpace(PyGeom& space, py::object callback) {
    dGeomID id = space.id();
    // Tested before the pass, so that a wrong argument raises even when the space is empty and the
    // callback would not be called.
    if (!PyCallable_Check(callback.ptr())) fail("the callback must be callable");
    CallbackContext c{callback, nullptr};
    {
        // The inner block sets the life of the lock: the space is open again before a stored
        // exception is raised, so Python code handling the error can change the space.
        PassLock lock;
        lock.lock(space.rec.get());
        // The context is a local variable passed by address. That works because the engine makes
        // its calls before dSpaceCollide returns and the pointer is not needed afterwards.
        dSpaceCollide(reinterpret_cast<dSpaceID>(id), &c, &pythonNearCallback);
    }
    if (c.error) std::rethrow_exception(c.error);
    flushMessages();
}

// Works like collideSpace but over two geoms, either of which may be a plain geom. Both ids are
// fetched first, so a destroyed argument raises before anything is locked.
void collide2(PyGeom& a, PyGeom& b, py::object callback) {
    dGeomID g1 = a.id();
    dGeomID g2 = b.id();
    if (!PyCallable_Check(callback.ptr())) fail("the callback must be callable");
    CallbackContext c{callback, nullptr};
    {
        PassLock lock;
        lock.lock(a.rec.get());
        // When the same space is given twice its record is locked once. Records are compared, not
        // wrappers, since the record is what identifies a geom.
        if (b.rec != a.rec) lock.lock(b.rec.get());
        dSpaceCollide2(g1, g2, &c, &pythonNearCallback);
    }
    if (c.error) std::rethrow_exception(c.error);
    flushMessages();
}

py::object collide(PyGeom& a, PyGeom& b, int maxContacts, bool arrays) {
    dGeomID g1 = a.id();
    dGeomID g2 = b.id();
    // A space would make dCollide gather contacts from its members, so spaces are sent to
    // collide2, which reports pairs to a callback instead.
    if (a.r()->isSpace || b.r()->isSpace) fail("collide takes two geoms; use collide2 for spaces");
    // The number goes to dCollide as its flags argument, whose low 16 bits hold the contact limit.
    // A value of 65536 would leave those bits zero and set a bit with another meaning.
    if (maxContacts < 1 || maxContacts > 0xffff) fail("max_contacts must be between 1 and 65535");
    std::vector<dContactGeom> buf(static_cast<std::size_t>(maxContacts));
    // A geom paired with itself gives no contacts, and the engine is not asked. The last argument
    // is the distance in bytes from one contact to the next, here a plain array of dContactGeom.
    // The engine writes at most maxContacts entries and returns how many it used.
    const int n = g1 == g2 ? 0 : dCollide(g1, g2, maxContacts, buf.data(), sizeof(dContactGeom));
    flushMessages();
    if (arrays) {
        // With no contacts these arrays have shapes (0, 3) and (0,), so the caller can use the
        // result without a special case.
        py::array_t<double> pos({py::ssize_t(n), py::ssize_t(3)});
        py::array_t<double> nor({py::ssize_t(n), py::ssize_t(3)});
        py::array_t<double> dep(n);
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) {
                // Rows are stored one after another, so the y value (k = 1) of contact 2 goes to
                // element 3 * 2 + 1 = 7. The engine's vectors have a fourth, unused slot, which
                // the loop over three leaves out.
                pos.mutable_data()[3 * i + k] = buf[std::size_t(i)].pos[k];
                nor.mutable_data()[3 * i + k] = buf[std::size_t(i)].normal[k];
            }
            dep.mutable_data()[i] = buf[std::size_t(i)].depth;
        }
        py::dict d;
        d["positions"] = pos;
        d["normals"] = nor;
        d["depths"] = dep;
        return d;
    }
    py::list out;
    for (int i = 0; i < n; ++i) {
        ContactGeom c;
        // The contact is copied because the buffer it sits in is freed on return.
        c.c = buf[std::size_t(i)];
        GeomRec* r1 = geomRec(c.c.g1);
        GeomRec* r2 = geomRec(c.c.g2);
        // The contact shares ownership of the records, so g1 and g2 can still be asked for after
        // the geoms were destroyed. A side without a record stays empty and reads as None in
        // Python.
        if (r1) c.g1 = r1->shared_from_this();
        if (r2) c.g2 = r2->shared_from_this();
        out.append(py::cast(std::move(c)));
    }
    return out;
}

// Attaches the geom to a body, or detaches it when None is given. The checks come before the
// engine call, so a refused body leaves the geom as it was.
void setBody(PyGeom& g, py::object body) {
    dGeomID id = g.mutableId();
    dBodyID b = bodyArg(body, true, "body");
    // The geom's own state is not enough to go by: attaching to a body also affects that body,
    // which may belong to a pass of its own.
    if (b) checkBodyUnlocked(b);
    dGeomSetBody(id, b);
    // The engine geom refers to a body that lives in a world, so the record shares ownership of
    // that world. Detaching clears the pointer and lets the world go.
    g.r()->worldKeep = b ? bodyRec(b)->world->shared_from_this() : nullptr;
}

// A transform's geom out of it, without the engine destroying it.
std::shared_ptr<GeomRec> detachInner(GeomRec& t) {
    // Moving out leaves the transform's record with no inner geom, and the caller receives the
    // reference. If the caller lets it go and nothing else holds it, the geom's record is
    // released.
    std::shared_ptr<GeomRec> in = std::move(t.inner);
    if (!in) return in;
    const int cleanup = dGeomTransformGetCleanup(t.id);
    // With cleanup on, dGeomTransformSetGeom destroys the geom it replaces. The flag is off just
    // for this call and restored right after it, so the user's setting survives and the held geom
    // stays alive.
    dGeomTransformSetCleanup(t.id, 0);
    dGeomTransformSetGeom(t.id, nullptr);
    dGeomTransformSetCleanup(t.id, cleanup);
    in->parent = nullptr;
    // While held, the geom's wrapper kept the transform's record alive. That tie has to end here
    // or the transform would be kept by a geom it no longer holds.
    if (in->wrapper) in->wrapper->parentKeep.reset();
    return in;
}

// Swaps the held geom. The checks run before detachInner, so a refused geom leaves the old one in
// place, and None skips them and only detaches. The loop check climbs from the transform through
// its parents: if A holds B and A is assigned to B, the climb goes B, then A, and raises.
void setTransformGeom(PyGeom& t, py::object obj) {
    dGeomID tid = t.mutableId();
    GeomRec* in = nullptr;
    if (!obj.is_none()) {
        PyGeom& g = geomArg(obj, "geom");
        in = g.rec.get();
        // Setting the geom that is already held does nothing. Without this return the parent check
        // below would refuse it, since its parent is this very transform.
        if (in == t.r()->inner.get()) return;
        if (in == t.rec.get()) fail("a transform cannot hold itself");
        if (in->isSpace) fail("a transform holds a geom, not a space");
        // The parent may be a space or another transform. A record has a single parent pointer, so
        // a geom can sit in one place at a time.
        if (in->parent) fail("the geom is already in a space or a transform; remove it first");
        // A transform inside the new geom would make a loop.
        for (GeomRec* p = t.rec.get(); p; p = p->parent)
            if (p == in) fail("the geom contains this transform");
    }
    std::shared_ptr<GeomRec> old = detachInner(*t.r());
    // With cleanup on, the old geom is destroyed through its record rather than by the engine, so
    // that the record learns of it too. With cleanup off, it lives on for as long as something
    // refers to it.
    if (old && dGeomTransformGetCleanup(tid)) old->destroy();
    if (in) {
        dGeomTransformSetGeom(tid, in->id);
        // The transform's record owns the held geom, while the parent pointer set next is a plain
        // one, the same arrangement as between a space and its members.
        t.r()->inner = in->shared_from_this();
        in->parent = t.rec.get();
        // A Python reference to the held geom alone now keeps the transform alive, so its parent
        // pointer cannot be left dangling.
        if (in->wrapper) in->wrapper->parentKeep = t.rec;
    }
}

// A geom held by a transform has a parent that is not a space, and so reads as None here.
py::object spaceOf(PyGeom& g) {
    g.id();
    if (!g.r()->parent || !g.r()->parent->isSpace) return py::none();
    return wrapGeom(g.r()->parent);
}

// Adds the geom on both sides, the engine first and then the records. The steps on the record
// match those in registerGeom and must stay the same as there.
void spaceAdd(PyGeom& s, PyGeom& g) {
    dGeomID sidg = s.mutableId();
    g.id();
    if (g.r()->parent) fail("the geom is already in a space or a transform; remove it first");
    // Climbs from this space to the outermost one. If A contains B, then adding A to B visits B,
    // then A, and raises; adding a space to itself raises at the first step. A loop would make
    // walks such as treeLocked run without end.
    for (GeomRec* p = s.rec.get(); p; p = p->parent)
        if (p == g.rec.get()) fail("a space cannot be added to itself or to a space inside it");
    dSpaceAdd(reinterpret_cast<dSpaceID>(sidg), g.r()->id);
    GeomRec& sr = *s.r();
    g.r()->parent = &sr;
    sr.members.push_back(g.rec);
    g.r()->it = std::prev(sr.members.end());
    if (g.r()->isSpace) sr.nestedSpaces++;
    // The wrapper keeps the space's record alive, so a program that holds only the geom can still
    // reach its space.
    g.parentKeep = s.rec;
}

void spaceRemove(PyGeom& s, PyGeom& g) {
    dGeomID sidg = s.mutableId();
    g.id();
    // Direct membership is required: a geom inside a nested space has that space as its parent and
    // must be removed from there.
    if (g.r()->parent != s.rec.get()) fail("the geom is not in this space");
    dSpaceRemove(reinterpret_cast<dSpaceID>(sidg), g.r()->id);
    std::shared_ptr<GeomRec> keep = g.rec;
    // Erasing gives up the space's reference to the record and ends the use of the stored
    // iterator, which must not be used again until the geom is added somewhere.
    s.r()->members.erase(g.r()->it);
    if (g.r()->isSpace) s.r()->nestedSpaces--;
    g.r()->parent = nullptr;
    // Ends the hold that spaceAdd placed on the space. The geom itself goes on existing, outside
    // any space.
    g.parentKeep.reset();
}

void destroyGeom(PyGeom& g) {
    // A second destroy() does nothing, since a destroyed geom has a null id.
    if (!g.r()->id) return;
    // Looks at nested spaces as well, because destroying an outer space can take down an inner one
    // that is being walked at that moment.
    if (treeLocked(g.rec.get()))
        fail("a geom cannot be destroyed while a collision pass over its space runs");
    // The local reference keeps the record alive until destroy() has returned, even if the space's
    // member list and others let go of theirs meanwhile.
    std::shared_ptr<GeomRec> keep = g.rec;
    keep->destroy();
    flushMessages();
}

// The names must match those registered in defineGeoms, since geomRepr puts them after the module
// name. Classes not listed fall back to the base class, as they do in wrapGeom.
const char* className(int cls) {
    switch (cls) {
    case dSphereClass:
        return "Sphere";
    case dBoxClass:
        return "Box";
    case dCapsuleClass:
        return "Capsule";
    case dCylinderClass:
        return "Cylinder";
    case dPlaneClass:
        return "Plane";
    case dRayClass:
        return "Ray";
    case dConvexClass:
        return "Convex";
    case dGeomTransformClass:
        return "GeomTransform";
    case dTriMeshClass:
        return "TriMesh";
    case dHeightfieldClass:
        return "Heightfield";
    case dSimpleSpaceClass:
        return "SimpleSpace";
    case dHashSpaceClass:
        return "HashSpace";
    case dSweepAndPruneSpaceClass:
        return "SweepAndPruneSpace";
    case dQuadTreeSpaceClass:
        return "QuadTreeSpace";
    }
    return "Geom";
}

std::string geomRepr(PyGeom& g) {
    std::string n = std::string("zarvo.") + className(g.r()->cls);
    // Comes before the engine calls below, which need a live id. The class name is taken from the
    // record and so is still known.
    if (!g.r()->id) return "<" + n + " (destroyed)>";
    if (g.r()->isSpace) return "<" + n + " of " + std::to_string(g.r()->members.size()) + " geoms>";
    // A plane has no position, and asking the engine for one is an error. A heightfield is printed
    // with its position only when it is on a body, as a non-placeable one has none either.
    if (g.r()->cls == dPlaneClass || g.r()->cls == dHeightfieldClass) {
        if (g.r()->cls == dHeightfieldClass && dGeomGetBody(g.r()->id) == nullptr)
            return "<" + n + ">";
        if (g.r()->cls == dPlaneClass) return "<" + n + ">";
    }
    const dReal* p = dGeomGetPosition(g.r()->id);
    char buf[120];
    std::snprintf(buf, sizeof(buf), "<%s at (%g, %g, %g)>", n.c_str(), p[0], p[1], p[2]);
    return buf;
}

// Creates the hull directly on the caller's vectors and then moves them into the record. The
// counts are worked out from the flat sizes, so 24 plane values mean 6 planes. The arrays must
// have passed convexArrays, as nothing is checked here, and the record's vectors must not be
// resized while the engine reads them.
std::unique_ptr<PyConvex> makeConvex(GeomRec* space, std::vector<dReal> planes,
                                     std::vector<dReal> points, std::vector<unsigned> polygons) {
    dGeomID id =
        dCreateConvex(space ? sid(space) : nullptr, planes.data(), unsigned(planes.size() / 4),
                      points.data(), unsigned(points.size() / 3), polygons.data());
    auto r = registerGeom(id, space);
    // Moving a vector keeps its buffer, which the engine reads.
    r->planes = std::move(planes);
    r->points = std::move(points);
    r->polygons = std::move(polygons);
    return std::make_unique<PyConvex>(r);
}

// Checked copies of a convex hull's arrays: planes (n, 4), points (m, 3) and
// polygons, a flat list of a vertex count and that many point indices per
// plane.
void convexArrays(py::handle planesO, py::handle pointsO, py::handle polysO,
                  std::vector<dReal>& planes, std::vector<dReal>& points,
                  std::vector<unsigned>& polygons) {
    // Fills the three output vectors or raises. The callers pass local vectors and touch the
    // engine only afterwards, so a bad array cannot leave a half-changed hull.
    auto pl = realArray(planesO, "planes");
    auto pt = realArray(pointsO, "points");
    if (pl.ndim() != 2 || pl.shape(1) != 4 || pl.shape(0) < 1)
        fail("planes: expected shape (n, 4)");
    if (pt.ndim() != 2 || pt.shape(1) != 3 || pt.shape(0) < 1)
        fail("points: expected shape (m, 3)");
    planes.assign(pl.data(), pl.data() + pl.size());
    points.assign(pt.data(), pt.data() + pt.size());
    for (double v : planes)
        if (!std::isfinite(v)) fail("planes: values must be finite");
    for (double v : points)
        if (!std::isfinite(v)) fail("points: values must be finite");
    // Read as signed 64-bit numbers first, so that a negative index is seen as negative. Converted
    // straight to unsigned, -1 would turn into a huge number.
    std::vector<long long> raw;
    try {
        raw = polysO.cast<std::vector<long long>>();
    } catch (py::cast_error&) {
        // Input that does not convert as a sequence of integers gets a second try as a numpy
        // array, which is read flat whatever its shape. ensure() returns an empty object on
        // failure instead of throwing.
        auto a = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(polysO);
        if (!a) fail("polygons: expected a flat sequence of integers");
        raw.assign(a.data(), a.data() + a.size());
    }
    const std::size_t nplanes = planes.size() / 4, npoints = points.size() / 3;
    // i is the reading position in the whole list. For a tetrahedron with 4 triangles the list has
    // 4 * (1 + 3) = 16 entries, and i goes 0, 4, 8, 12, 16, ending exactly at the size.
    std::size_t i = 0;
    for (std::size_t p = 0; p < nplanes; ++p) {
        if (i >= raw.size()) fail("polygons: fewer polygons than planes");
        const long long count = raw[i++];
        if (count < 3) fail("polygons: every polygon needs at least 3 vertices");
        // Done before the indices are read, so the loop below stays inside the list. The count is
        // at least 3 here, so the cast to unsigned cannot change its value.
        if (i + std::size_t(count) > raw.size())
            fail("polygons: a polygon runs past the end of the list");
        for (long long k = 0; k < count; ++k, ++i)
            if (raw[i] < 0 || std::size_t(raw[i]) >= npoints)
                fail("polygons: a point index is out of range");
    }
    // Left-over entries mean that the list describes more polygons than there are planes, for
    // example 20 entries for the 4 triangles above.
    if (i != raw.size()) fail("polygons: more entries than the planes' polygons use");
    // By now the entries are counts of at least 3 or indices from 0 to npoints - 1, so no negative
    // value reaches the unsigned type.
    polygons.assign(raw.begin(), raw.end());
}

} // namespace

// Gives the Python object for a record. If a wrapper exists it is returned, so the same geom is
// the same object in Python and attributes or references kept on it are not split over copies.
py::object wrapGeom(GeomRec* r) {
    if (r->wrapper) return py::cast(r->wrapper, py::return_value_policy::reference);
    std::shared_ptr<GeomRec> s = r->shared_from_this();
    PyGeom* p = nullptr;
    // The concrete type matters, because it decides the Python class and with it the methods the
    // user sees. A new geom class needs a case here as well as in className.
    switch (r->cls) {
    case dSphereClass:
        p = new PySphere(s);
        break;
    case dBoxClass:
        p = new PyBox(s);
        break;
    case dCapsuleClass:
        p = new PyCapsule(s);
        break;
    case dCylinderClass:
        p = new PyCylinder(s);
        break;
    case dPlaneClass:
        p = new PyPlane(s);
        break;
    case dRayClass:
        p = new PyRay(s);
        break;
    case dConvexClass:
        p = new PyConvex(s);
        break;
    case dGeomTransformClass:
        p = new PyTransform(s);
        break;
    case dTriMeshClass:
        p = new PyTriMesh(s);
        break;
    case dHeightfieldClass:
        p = new PyHeightfield(s);
        break;
    case dSimpleSpaceClass:
        p = new PySimpleSpace(s);
        break;
    case dHashSpaceClass:
        p = new PyHashSpace(s);
        break;
    case dSweepAndPruneSpaceClass:
        p = new PySAPSpace(s);
        break;
    case dQuadTreeSpaceClass:
        p = new PyQuadTreeSpace(s);
        break;
    // An engine class without a Python type of its own still gets the common geom methods.
    default:
        p = new PyGeom(s);
    }
    // Python now owns the wrapper and deletes it with its last reference. The record is shared, so
    // a geom that sits in a space outlives its wrapper and gets a new one when next asked for.
    return py::cast(p, py::return_value_policy::take_ownership);
}

// The same counting as PassLock, without the scope that undoes it. Each call needs one unlockSpace
// on the same record, on error paths too, or the space stays closed. It does not test isSpace, so
// the caller must pass a space.
void lockSpace(GeomRec* s) {
    s->lock++;
    g_locks++;
}

// Must follow a lockSpace on the same record; an extra call would upset both counts and could open
// a space that is still being walked.
void unlockSpace(GeomRec* s) {
    s->lock--;
    g_locks--;
}

// Defines a read-write property of three numbers from an engine getter and setter. The property
// name is also handed to vec3, so an error message names the property that was set. The macro
// begins without a dot because it is used after one.
#define ZPY_GEOM_V3(name, Get, Set, doc)                                                           \
    def_property(                                                                                  \
        name, [](PyGeom& g) { return array3(Get(g.id())); },                                       \
        [](PyGeom& g, py::object v) {                                                              \
            dGeomID id = g.mutableId();                                                            \
            Vec3 a = vec3(v, name);                                                                \
            Set(id, a[0], a[1], a[2]);                                                             \
        },                                                                                         \
        doc)

// Registers the classes and functions on the module. A base class has to be bound before the
// classes derived from it, so Geom comes first and Space precedes the concrete spaces. Setters for
// pose and shape share one order: get the id through mutableId, check the value, then call the
// engine, so that a refused value leaves the geom unchanged.
void defineGeoms(py::module_& m) {
    py::class_<ContactGeom>(m, "ContactGeom", R"doc(
One contact point between two geoms: ``position``, ``normal`` (unit, from
g2 toward g1), ``depth`` (positive when penetrating), the geoms ``g1`` and
``g2`` and the sub-part numbers ``side1``, ``side2`` (e.g. triangle
indices, -1 where a shape has none).)doc")
        .def(py::init([](py::object pos, py::object normal, double depth) {
                 // A contact built by hand has no geoms, so its g1 and g2 read as None.
                 ContactGeom c;
                 Vec3 p = vec3(pos, "position");
                 Vec3 n = axis3(normal, "normal");
                 for (int k = 0; k < 3; ++k) {
                     c.c.pos[k] = p[std::size_t(k)];
                     c.c.normal[k] = n[std::size_t(k)];
                 }
                 c.c.depth = finiteReal(depth, "depth");
                 // The sub-part numbers are -1, the value that means no sub-part, since a
                 // hand-made contact refers to no triangle.
                 c.c.side1 = c.c.side2 = -1;
                 return c;
             }),
             py::arg("position"), py::arg("normal"), py::arg("depth"))
        .def_property_readonly("position", [](const ContactGeom& c) { return array3(c.c.pos); })
        .def_property_readonly("normal", [](const ContactGeom& c) { return array3(c.c.normal); })
        .def_property_readonly("depth", [](const ContactGeom& c) { return c.c.depth; })
        .def_property_readonly("g1",
                               [](const ContactGeom& c) -> py::object {
                                   // The wrapper is looked up or made when asked for, not when the
                                   // contact is built, so a long list of contacts does not create
                                   // Python geoms that nobody reads.
                                   return c.g1 ? wrapGeom(c.g1.get()) : py::none();
                               })
        .def_property_readonly("g2",
                               [](const ContactGeom& c) -> py::object {
                                   return c.g2 ? wrapGeom(c.g2.get()) : py::none();
                               })
        .def_property_readonly("side1", [](const ContactGeom& c) { return c.c.side1; })
        .def_property_readonly("side2", [](const ContactGeom& c) { return c.c.side2; })
        .def("__repr__", [](const ContactGeom& c) {
            char buf[200];
            std::snprintf(buf, sizeof(buf),
                          "zarvo.ContactGeom(position=(%g, %g, %g), normal=(%g, %g, %g), depth=%g)",
                          c.c.pos[0], c.c.pos[1], c.c.pos[2], c.c.normal[0], c.c.normal[1],
                          c.c.normal[2], c.c.depth);
            return std::string(buf);
        });

    // No holder type is named, so pybind11 uses std::unique_ptr. That is why made returns one, and
    // why wrapGeom can hand over a plain new pointer.
    py::class_<PyGeom>(m, "Geom", R"doc(
Base class of geoms (shapes) and spaces. Every geom class takes the space to
add it to (or None) first; keyword arguments set properties, e.g.
``zarvo.Sphere(space, radius=0.5, body=b)``. A space owns its geoms: dropping
the Python object leaves the geom in its space. A geom keeps its space
and the world of its body alive. ``destroy()`` removes it.)doc")
        .def_property(
            "body", [](PyGeom& g) { return bodyObject(dGeomGetBody(g.id())); }, &setBody,
            "The body the geom moves with, or None (static).")
        .def_property_readonly("space", &spaceOf, "The space holding the geom, or None.")
        .ZPY_GEOM_V3("position", dGeomGetPosition, dGeomSetPosition, "Position, shape (3,).")
        .def_property(
            "rotation", [](PyGeom& g) { return arrayMatrix3(dGeomGetRotation(g.id())); },
            [](PyGeom& g, py::object v) {
                dGeomID id = g.mutableId();
                // The engine's matrix type pads each row to four numbers, 12 in total. The
                // conversion helpers go between that layout and the (3, 3) array.
                dMatrix3 R;
                matrix3(v, "rotation", R);
                dGeomSetRotation(id, R);
            },
            "Rotation matrix, shape (3, 3).")
        .def_property(
            "quaternion",
            [](PyGeom& g) {
                dQuaternion q;
                dGeomGetQuaternion(g.id(), q);
                return array4(q);
            },
            [](PyGeom& g, py::object v) {
                dGeomID id = g.mutableId();
                Vec4 q = vec4(v, "quaternion");
                // Four zeros have no direction and cannot describe a rotation. Other lengths pass
                // this test; only the exact zero is refused.
                if (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0)
                    fail("quaternion must not be zero");
                dGeomSetQuaternion(id, q.data());
            },
            "Orientation quaternion (w, x, y, z).")
        .def_property(
            "offset_position", [](PyGeom& g) { return array3(dGeomGetOffsetPosition(g.id())); },
            [](PyGeom& g, py::object v) {
                dGeomID id = g.mutableId();
                Vec3 a = vec3(v, "offset_position");
                dGeomSetOffsetPosition(id, a[0], a[1], a[2]);
            },
            "Position relative to the body (the geom must be on a body).")
        .def_property(
            "offset_rotation",
            [](PyGeom& g) { return arrayMatrix3(dGeomGetOffsetRotation(g.id())); },
            [](PyGeom& g, py::object v) {
                dGeomID id = g.mutableId();
                dMatrix3 R;
                matrix3(v, "offset_rotation", R);
                dGeomSetOffsetRotation(id, R);
            },
            "Rotation relative to the body.")
        .def_property(
            "offset_quaternion",
            [](PyGeom& g) {
                dQuaternion q;
                dGeomGetOffsetQuaternion(g.id(), q);
                return array4(q);
            },
            [](PyGeom& g, py::object v) {
                dGeomID id = g.mutableId();
                Vec4 q = vec4(v, "offset_quaternion");
                if (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0)
                    fail("quaternion must not be zero");
                dGeomSetOffsetQuaternion(id, q.data());
            },
            "Orientation relative to the body.")
        .def(
            "set_offset_world_position",
            [](PyGeom& g, py::object v) {
                dGeomID id = g.mutableId();
                Vec3 a = vec3(v, "position");
                dGeomSetOffsetWorldPosition(id, a[0], a[1], a[2]);
            },
            py::arg("position"), "Sets the offset so that the geom sits at this world position.")
        .def(
            "set_offset_world_quaternion",
            [](PyGeom& g, py::object v) {
                dGeomID id = g.mutableId();
                Vec4 q = vec4(v, "quaternion");
                if (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0)
                    fail("quaternion must not be zero");
                dGeomSetOffsetWorldQuaternion(id, q.data());
            },
            py::arg("quaternion"), "Sets the offset so that the geom has this world orientation.")
        .def(
            "clear_offset", [](PyGeom& g) { dGeomClearOffset(g.mutableId()); },
            "Removes the body offset.")
        .def_property_readonly("is_offset", [](PyGeom& g) { return dGeomIsOffset(g.id()) != 0; })
        .def_property_readonly(
            "aabb",
            [](PyGeom& g) {
                // The engine keeps bounding boxes as min and max per axis, in turn, and the array
                // keeps that order.
                dReal a[6];
                dGeomGetAABB(g.id(), a);
                py::array_t<double> out(6);
                for (int i = 0; i < 6; ++i)
                    out.mutable_data()[i] = a[i];
                return out;
            },
            "Bounding box (minx, maxx, miny, maxy, minz, maxz).")
        .def_property(
            "category_bits", [](PyGeom& g) { return dGeomGetCategoryBits(g.id()); },
            [](PyGeom& g, unsigned bits) { dGeomSetCategoryBits(g.mutableId(), bits); },
            "The categories the geom belongs to (32 bits).")
        .def_property(
            "collide_bits", [](PyGeom& g) { return dGeomGetCollideBits(g.id()); },
            [](PyGeom& g, unsigned bits) { dGeomSetCollideBits(g.mutableId(), bits); },
            "The categories the geom collides with (32 bits).")
        .def_property(
            "enabled", [](PyGeom& g) { return dGeomIsEnabled(g.id()) != 0; },
            [](PyGeom& g, bool v) { v ? dGeomEnable(g.mutableId()) : dGeomDisable(g.mutableId()); },
            "Disabled geoms take part in no collision.")
        .def_property_readonly(
            "geom_class", [](PyGeom& g) { return dGeomGetClass(g.id()); },
            "The engine's class number (zarvo.CLASS_*).")
        .def_property_readonly("is_space", [](PyGeom& g) { return g.r()->isSpace; })
        .def("destroy", &destroyGeom,
             "Destroys the geom (a space: with its geoms when its cleanup is on).")
        .def_property_readonly("alive", [](PyGeom& g) { return g.r()->id != nullptr; })
        .def("__eq__", [](const PyGeom& a, const PyGeom& b) { return a.rec == b.rec; })
        .def("__hash__", [](const PyGeom& g) { return std::hash<void*>()(g.rec.get()); })
        .def("__repr__", &geomRepr);

    py::class_<PySphere, PyGeom>(m, "Sphere", "A sphere centred on the geom's position.")
        .def(py::init([](py::object space, double radius) {
                 // The order here is the same in the other constructors: the space first, then the
                 // values, and the engine call last. A bad radius therefore raises before anything
                 // has been created or added to the space.
                 GeomRec* s = spaceArg(space);
                 checkNonNegative(radius, "radius");
                 return made<PySphere>(dCreateSphere(s ? sid(s) : nullptr, radius), s);
             }),
             py::arg("space") = py::none(), py::arg("radius") = 1.0)
        .def_property(
            "radius", [](PyGeom& g) { return dGeomSphereGetRadius(g.id()); },
            [](PyGeom& g, double r) {
                dGeomID id = g.mutableId();
                checkNonNegative(r, "radius");
                dGeomSphereSetRadius(id, r);
            },
            "The radius.")
        .def(
            "point_depth",
            [](PyGeom& g, py::object p) {
                Vec3 v = vec3(p, "point");
                return dGeomSpherePointDepth(g.id(), v[0], v[1], v[2]);
            },
            py::arg("point"), "Depth of a world point inside the shape (negative outside).");

    py::class_<PyBox, PyGeom>(m, "Box", "A box centred on the geom's position.")
        .def(py::init([](py::object space, py::object lengths) {
                 GeomRec* s = spaceArg(space);
                 Vec3 l = positiveLengths(lengths);
                 return made<PyBox>(dCreateBox(s ? sid(s) : nullptr, l[0], l[1], l[2]), s);
             }),
             py::arg("space") = py::none(), py::arg("lengths") = py::make_tuple(1.0, 1.0, 1.0))
        .def_property(
            "lengths",
            [](PyGeom& g) {
                // The engine's vector type has four slots, of which array3 returns the first
                // three.
                dVector3 r;
                dGeomBoxGetLengths(g.id(), r);
                return array3(r);
            },
            [](PyGeom& g, py::object v) {
                dGeomID id = g.mutableId();
                Vec3 l = positiveLengths(v);
                dGeomBoxSetLengths(id, l[0], l[1], l[2]);
            },
            "Side lengths, shape (3,).")
        .def(
            "point_depth",
            [](PyGeom& g, py::object p) {
                Vec3 v = vec3(p, "point");
                return dGeomBoxPointDepth(g.id(), v[0], v[1], v[2]);
            },
            py::arg("point"), "Depth of a world point inside the box (negative outside).");

    py::class_<PyPlane, PyGeom>(m, "Plane", R"doc(
The infinite plane n . x = offset (not placeable): the half space below it
is solid. ``zarvo.Plane(space, normal=(0, 1, 0), offset=0)``.)doc")
        .def(py::init([](py::object space, py::object normal, double offset) {
                 GeomRec* s = spaceArg(space);
                 Vec4 p = planeParams(normal, offset);
                 return made<PyPlane>(dCreatePlane(s ? sid(s) : nullptr, p[0], p[1], p[2], p[3]),
                                      s);
             }),
             py::arg("space") = py::none(), py::arg("normal") = py::make_tuple(0.0, 0.0, 1.0),
             py::arg("offset") = 0.0)
        .def_property(
            "params",
            [](PyGeom& g) {
                dVector4 r;
                dGeomPlaneGetParams(g.id(), r);
                return array4(r);
            },
            [](PyGeom& g, py::object v) {
                dGeomID id = g.mutableId();
                Vec4 p = vec4(v, "params");
                // Goes through the same helper as the constructor, so the normal and the offset
                // are checked in the same way whichever route sets them.
                Vec4 q = planeParams(py::make_tuple(p[0], p[1], p[2]), p[3]);
                dGeomPlaneSetParams(id, q[0], q[1], q[2], q[3]);
            },
            "(a, b, c, d) of the plane a x + b y + c z = d, with a unit normal.")
        .def(
            "point_depth",
            [](PyGeom& g, py::object p) {
                Vec3 v = vec3(p, "point");
                return dGeomPlanePointDepth(g.id(), v[0], v[1], v[2]);
            },
            py::arg("point"), "Depth of a world point below the plane (negative above).");

    py::class_<PyCapsule, PyGeom>(m, "Capsule",
                                  "A capsule along the geom's z axis; `length` excludes the caps.")
        .def(py::init([](py::object space, double radius, double length) {
                 GeomRec* s = spaceArg(space);
                 checkNonNegative(radius, "radius");
                 checkNonNegative(length, "length");
                 return made<PyCapsule>(dCreateCapsule(s ? sid(s) : nullptr, radius, length), s);
             }),
             py::arg("space") = py::none(), py::arg("radius") = 1.0, py::arg("length") = 1.0)
        .def_property(
            "radius",
            [](PyGeom& g) {
                dReal r, l;
                dGeomCapsuleGetParams(g.id(), &r, &l);
                return r;
            },
            [](PyGeom& g, double v) {
                dGeomID id = g.mutableId();
                checkNonNegative(v, "radius");
                // The engine sets radius and length together, so the present pair is read first
                // and the length is written back unchanged.
                dReal r, l;
                dGeomCapsuleGetParams(id, &r, &l);
                dGeomCapsuleSetParams(id, v, l);
            })
        .def_property(
            "length",
            [](PyGeom& g) {
                dReal r, l;
                dGeomCapsuleGetParams(g.id(), &r, &l);
                return l;
            },
            [](PyGeom& g, double v) {
                dGeomID id = g.mutableId();
                checkNonNegative(v, "length");
                // The reverse of the radius setter: the radius just read goes back with the new
                // length.
                dReal r, l;
                dGeomCapsuleGetParams(id, &r, &l);
                dGeomCapsuleSetParams(id, r, v);
            })
        .def(
            "point_depth",
            [](PyGeom& g, py::object p) {
                Vec3 v = vec3(p, "point");
                return dGeomCapsulePointDepth(g.id(), v[0], v[1], v[2]);
            },
            py::arg("point"));

    py::class_<PyCylinder, PyGeom>(m, "Cylinder", "A flat-ended cylinder along the geom's z axis.")
        .def(py::init([](py::object space, double radius, double length) {
                 GeomRec* s = spaceArg(space);
                 checkNonNegative(radius, "radius");
                 checkNonNegative(length, "length");
                 return made<PyCylinder>(dCreateCylinder(s ? sid(s) : nullptr, radius, length), s);
             }),
             py::arg("space") = py::none(), py::arg("radius") = 1.0, py::arg("length") = 1.0)
        .def_property(
            "radius",
            [](PyGeom& g) {
                dReal r, l;
                dGeomCylinderGetParams(g.id(), &r, &l);
                return r;
            },
            [](PyGeom& g, double v) {
                dGeomID id = g.mutableId();
                checkNonNegative(v, "radius");
                // As with the capsule, the two sizes are set as a pair, and the one not being
                // changed has to be read first.
                dReal r, l;
                dGeomCylinderGetParams(id, &r, &l);
                dGeomCylinderSetParams(id, v, l);
            })
        .def_property(
            "length",
            [](PyGeom& g) {
                dReal r, l;
                dGeomCylinderGetParams(g.id(), &r, &l);
                return l;
            },
            [](PyGeom& g, double v) {
                dGeomID id = g.mutableId();
                checkNonNegative(v, "length");
                dReal r, l;
                dGeomCylinderGetParams(id, &r, &l);
                dGeomCylinderSetParams(id, r, v);
            });

    py::class_<PyRay, PyGeom>(m, "Ray", R"doc(
A ray of a given length from the geom's position along its z axis. ``set(start,
direction)`` places it; contacts report the hit point and the surface normal.)doc")
        .def(py::init([](py::object space, double length) {
                 GeomRec* s = spaceArg(space);
                 checkNonNegative(length, "length");
                 return made<PyRay>(dCreateRay(s ? sid(s) : nullptr, length), s);
             }),
             py::arg("space") = py::none(), py::arg("length") = 1.0)
        .def_property(
            "length", [](PyGeom& g) { return dGeomRayGetLength(g.id()); },
            [](PyGeom& g, double v) {
                // The length is a setting of its own. Placing the ray with set() does not change
                // it, so a long direction vector does not make the ray reach further.
                dGeomID id = g.mutableId();
                checkNonNegative(v, "length");
                dGeomRaySetLength(id, v);
            })
        .def(
            "set",
            [](PyGeom& g, py::object start, py::object dir) {
                dGeomID id = g.mutableId();
                Vec3 p = vec3(start, "start");
                Vec3 d = axis3(dir, "direction");
                dGeomRaySet(id, p[0], p[1], p[2], d[0], d[1], d[2]);
            },
            py::arg("start"), py::arg("direction"), "Places the ray at `start` along `direction`.")
        .def_property_readonly("start",
                               [](PyGeom& g) {
                                   // The engine returns start and direction together; the one not
                                   // asked for is dropped.
                                   dVector3 s, d;
                                   dGeomRayGet(g.id(), s, d);
                                   return array3(s);
                               })
        .def_property_readonly("direction",
                               [](PyGeom& g) {
                                   dVector3 s, d;
                                   dGeomRayGet(g.id(), s, d);
                                   return array3(d);
                               })
        .def_property(
            "first_contact",
            [](PyGeom& g) {
                int f, b;
                dGeomRayGetParams(g.id(), &f, &b);
                return f != 0;
            },
            [](PyGeom& g, bool v) {
                dGeomID id = g.mutableId();
                // The two ray flags are also set as a pair. The current values are read so that
                // changing first_contact does not reset backface_cull.
                int f, b;
                dGeomRayGetParams(id, &f, &b);
                dGeomRaySetParams(id, v, b);
            },
            "Stop at the first contact found against meshes.")
        .def_property(
            "backface_cull",
            [](PyGeom& g) {
                int f, b;
                dGeomRayGetParams(g.id(), &f, &b);
                return b != 0;
            },
            [](PyGeom& g, bool v) {
                dGeomID id = g.mutableId();
                int f, b;
                // Keeps first_contact as it is while backface_cull changes.
                dGeomRayGetParams(id, &f, &b);
                dGeomRaySetParams(id, f, v);
            },
            "Ignore mesh triangles facing away from the ray.")
        .def_property(
            "closest_hit", [](PyGeom& g) { return dGeomRayGetClosestHit(g.id()) != 0; },
            [](PyGeom& g, bool v) { dGeomRaySetClosestHit(g.mutableId(), v); },
            "Report only the closest hit against meshes.");

    py::class_<PyConvex, PyGeom>(m, "Convex", R"doc(
A convex hull: ``planes`` (n, 4) rows (nx, ny, nz, d) with outward unit normals
(a point x is on a plane when n . x = d), ``points`` (m, 3), and ``polygons``:
for each plane in order, its vertex count and that many point indices,
counterclockwise seen from outside. The geom keeps its own copies.)doc")
        .def(py::init(
                 [](py::object space, py::object planes, py::object points, py::object polygons) {
                     GeomRec* s = spaceArg(space);
                     std::vector<dReal> pl, pt;
                     std::vector<unsigned> poly;
                     // The arrays are checked before makeConvex creates anything, so a bad hull
                     // leaves no geom behind in the space.
                     convexArrays(planes, points, polygons, pl, pt, poly);
                     return makeConvex(s, std::move(pl), std::move(pt), std::move(poly));
                 }),
             py::arg("space"), py::arg("planes"), py::arg("points"), py::arg("polygons"))
        .def(
            "set_hull",
            [](PyGeom& g, py::object planes, py::object points, py::object polygons) {
                dGeomID id = g.mutableId();
                std::vector<dReal> pl, pt;
                std::vector<unsigned> poly;
                convexArrays(planes, points, polygons, pl, pt, poly);
                // The order matters. The engine is pointed at the new buffers first; the moves
                // then hand those same buffers to the record and free the old ones, which nothing
                // reads any more. Moving first would leave pl, pt and poly empty at the engine
                // call.
                dGeomSetConvex(id, pl.data(), unsigned(pl.size() / 4), pt.data(),
                               unsigned(pt.size() / 3), poly.data());
                g.r()->planes = std::move(pl);
                g.r()->points = std::move(pt);
                g.r()->polygons = std::move(poly);
            },
            py::arg("planes"), py::arg("points"), py::arg("polygons"), "Replaces the hull.")
        .def_property_readonly(
            "planes",
            [](PyGeom& g) {
                // The arrays come from the record, which outlives the engine geom, so this call is
                // needed to make a destroyed geom raise.
                g.id();
                py::array_t<double> a({py::ssize_t(g.r()->planes.size() / 4), py::ssize_t(4)});
                // Python gets a copy, so writing to the returned array does not alter the hull
                // that the engine reads.
                std::copy(g.r()->planes.begin(), g.r()->planes.end(), a.mutable_data());
                return a;
            })
        .def_property_readonly("points", [](PyGeom& g) {
            g.id();
            py::array_t<double> a({py::ssize_t(g.r()->points.size() / 3), py::ssize_t(3)});
            std::copy(g.r()->points.begin(), g.r()->points.end(), a.mutable_data());
            return a;
        });

    py::class_<PyTransform, PyGeom>(m, "GeomTransform", R"doc(
Places another geom (``geom``, which must be in no space) at an offset: the
held geom's position and rotation are taken relative to the transform.
``cleanup=True`` destroys the held geom with the transform or when replaced.
Contacts name the held geom as g1, or with ``info=True`` the transform.)doc")
        .def(py::init([](py::object space, py::object geom, bool cleanup, bool info) {
                 GeomRec* s = spaceArg(space);
                 // These checks are made again in setTransformGeom, but by then the transform
                 // would already exist and sit in the space. Testing first means a refused geom
                 // leaves nothing behind.
                 if (!geom.is_none()) {
                     PyGeom& g = geomArg(geom, "geom");
                     if (g.r()->isSpace) fail("a transform holds a geom, not a space");
                     if (g.r()->parent)
                         fail("the geom is already in a space or a transform; remove it first");
                 }
                 auto t = made<PyTransform>(dCreateGeomTransform(s ? sid(s) : nullptr), s);
                 // The flags are set before the geom is attached. Turning cleanup on has no effect
                 // yet, as there is no earlier geom to destroy.
                 dGeomTransformSetCleanup(t->rec->id, cleanup);
                 dGeomTransformSetInfo(t->rec->id, info);
                 // Uses the property setter, so that the engine link, the owning reference and the
                 // parent pointer are set up in one place.
                 if (!geom.is_none()) setTransformGeom(*t, geom);
                 return t;
             }),
             py::arg("space") = py::none(), py::arg("geom") = py::none(),
             py::arg("cleanup") = false, py::arg("info") = false)
        .def_property(
            "geom",
            [](PyGeom& t) -> py::object {
                t.id();
                return t.r()->inner ? wrapGeom(t.r()->inner.get()) : py::none();
            },
            &setTransformGeom, "The held geom, or None.")
        .def_property(
            "cleanup", [](PyGeom& t) { return dGeomTransformGetCleanup(t.id()) != 0; },
            [](PyGeom& t, bool v) { dGeomTransformSetCleanup(t.id(), v); })
        .def_property(
            "info", [](PyGeom& t) { return dGeomTransformGetInfo(t.id()) != 0; },
            [](PyGeom& t, bool v) { dGeomTransformSetInfo(t.mutableId(), v); });

    // Held by std::shared_ptr, because several geoms and Python itself can share one set of mesh
    // data. The geom constructors take that same pointer and store it in the record.
    py::class_<TriMeshDataRec, std::shared_ptr<TriMeshDataRec>>(m, "TriMeshData", R"doc(
Triangle-mesh data: ``vertices`` (n, 3) and ``indices`` (m, 3) of vertex
numbers. The data keeps copies; trimesh geoms keep the data alive.)doc")
        .def(py::init([](py::object vertices, py::object indices) {
                 auto v = realArray(vertices, "vertices");
                 if (v.ndim() != 2 || v.shape(1) != 3 || v.shape(0) < 3)
                     fail("vertices: expected shape (n, 3) with n >= 3");
                 // The type is tested on the array as given, before the conversion below. That
                 // conversion forces other types to integers, so an index of 1.7 would otherwise
                 // pass as 1.
                 py::array a = py::array::ensure(indices);
                 if (!a || (a.dtype().kind() != 'i' && a.dtype().kind() != 'u'))
                     fail("indices: expected an integer array of shape (m, 3)");
                 auto ix =
                     py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(a);
                 if (ix.ndim() != 2 || ix.shape(1) != 3 || ix.shape(0) < 1)
                     fail("indices: expected shape (m, 3) with m >= 1");
                 const py::ssize_t nv = v.shape(0);
                 // The engine takes counts as int. Vertices are stored with four numbers each, so
                 // their limit is a quarter of the int range, 536870911, which keeps the total
                 // number of values within int as well.
                 if (nv > 0x7fffffff / 4 || ix.size() > 0x7fffffff) fail("the mesh is too large");
                 auto r = std::make_shared<TriMeshDataRec>();
                 // The engine's simple build reads vertices as its padded vector type, four
                 // numbers apiece. Filling with zeros sets the unused fourth one.
                 r->vertices.assign(std::size_t(nv) * 4, 0.0);
                 for (py::ssize_t i = 0; i < nv; ++i)
                     for (int k = 0; k < 3; ++k) {
                         const double x = v.data()[3 * i + k];
                         if (!std::isfinite(x)) fail("vertices: values must be finite");
                         // The source has three numbers per vertex and the copy four: the y value
                         // of vertex 2 is read from element 3 * 2 + 1 = 7 and stored in element 4
                         // * 2 + 1 = 9.
                         r->vertices[std::size_t(4 * i + k)] = x;
                     }
                 r->indices.resize(std::size_t(ix.size()));
                 for (py::ssize_t i = 0; i < ix.size(); ++i) {
                     const long long k = ix.data()[i];
                     // The engine would use a wrong number to read outside the vertex array.
                     // Testing against nv also ensures that the narrower index type below can hold
                     // the value.
                     if (k < 0 || k >= nv) fail("indices: a vertex number is out of range");
                     r->indices[std::size_t(i)] = dTriIndex(k);
                 }
                 // The engine gets pointers into the record's own vectors, so both must have their
                 // final size before this call and must not be resized later. The last count is
                 // that of indices, not triangles: 12 triangles give 36.
                 dGeomTriMeshDataBuildSimple(r->id, r->vertices.data(), int(nv), r->indices.data(),
                                             int(r->indices.size()));
                 return r;
             }),
             py::arg("vertices"), py::arg("indices"))
        .def_property_readonly("vertices",
                               [](TriMeshDataRec& r) {
                                   // Drops the padding again, so Python sees the (n, 3) shape that
                                   // it passed in.
                                   const py::ssize_t n = py::ssize_t(r.vertices.size() / 4);
                                   py::array_t<double> a({n, py::ssize_t(3)});
                                   for (py::ssize_t i = 0; i < n; ++i)
                                       for (int k = 0; k < 3; ++k)
                                           a.mutable_data()[3 * i + k] =
                                               r.vertices[std::size_t(4 * i + k)];
                                   return a;
                               })
        .def_property_readonly("indices",
                               [](TriMeshDataRec& r) {
                                   const py::ssize_t n = py::ssize_t(r.indices.size() / 3);
                                   py::array_t<long long> a({n, py::ssize_t(3)});
                                   for (py::ssize_t i = 0; i < 3 * n; ++i)
                                       a.mutable_data()[i] = r.indices[std::size_t(i)];
                                   return a;
                               })
        .def("__repr__", [](TriMeshDataRec& r) {
            return "<zarvo.TriMeshData of " + std::to_string(r.indices.size() / 3) + " triangles>";
        });

    py::class_<PyTriMesh, PyGeom>(m, "TriMesh", "A triangle-mesh geom over a zarvo.TriMeshData.")
        .def(py::init([](py::object space, std::shared_ptr<TriMeshDataRec> data) {
                 GeomRec* s = spaceArg(space);
                 // pybind11 turns None into a null shared pointer, so the argument's type alone
                 // does not rule this out.
                 if (!data) fail("data must be a zarvo.TriMeshData");
                 // The three null arguments are the engine's optional triangle callbacks, which
                 // are not used here.
                 auto t = made<PyTriMesh>(
                     dCreateTriMesh(s ? sid(s) : nullptr, data->id, nullptr, nullptr, nullptr), s);
                 // The engine geom refers to the data by handle and does not own it. This
                 // reference keeps the data alive after the Python variable is gone.
                 t->rec->dataKeep = data;
                 return t;
             }),
             py::arg("space"), py::arg("data"))
        .def_property(
            "data",
            [](PyGeom& g) {
                g.id();
                // dataKeep serves trimeshes and heightfields alike and does not record which kind
                // it holds. The cast is right because the trimesh code here stores nothing but
                // TriMeshDataRec in it.
                return std::static_pointer_cast<TriMeshDataRec>(g.r()->dataKeep);
            },
            [](PyGeom& g, std::shared_ptr<TriMeshDataRec> data) {
                dGeomID id = g.mutableId();
                if (!data) fail("data must be a zarvo.TriMeshData");
                // The engine is switched over before the reference is replaced. Replacing it may
                // free the old data, which the engine would still be using if the order were
                // reversed.
                dGeomTriMeshSetData(id, data->id);
                g.r()->dataKeep = data;
            },
            "The mesh data.")
        .def_property_readonly("triangle_count",
                               [](PyGeom& g) { return dGeomTriMeshGetTriangleCount(g.id()); })
        .def(
            "point",
            [](PyGeom& g, int index, double u, double v) {
                dGeomID id = g.id();
                // The count is asked from the engine each time, as the data behind the geom can be
                // replaced.
                if (index < 0 || index >= dGeomTriMeshGetTriangleCount(id))
                    fail("triangle index out of range");
                dVector3 out;
                dGeomTriMeshGetPoint(id, index, u, v, out);
                return array3(out);
            },
            py::arg("index"), py::arg("u"), py::arg("v"),
            "The world point at barycentric (u, v) of triangle `index`.")
        .def(
            "enable_temporal_coherence",
            [](PyGeom& g, int cls, bool on) {
                dGeomID id = g.id();
                // The argument is an engine class number, the same value as the module's
                // CLASS_SPHERE, CLASS_BOX and CLASS_CAPSULE.
                if (cls != dSphereClass && cls != dBoxClass && cls != dCapsuleClass)
                    fail("temporal coherence applies to spheres, boxes and capsules");
                dGeomTriMeshEnableTC(id, cls, on);
            },
            py::arg("geom_class"), py::arg("enable") = true)
        .def("clear_temporal_coherence_cache", [](PyGeom& g) { dGeomTriMeshClearTCCache(g.id()); });

    py::class_<HeightfieldDataRec, std::shared_ptr<HeightfieldDataRec>>(m, "HeightfieldData", R"doc(
Heightfield samples: ``heights`` of shape (depth_samples, width_samples)
(row z, column x; at least 2 x 2) over a rectangle of ``width`` (local x) by
``depth`` (local z), heights along local +y as ``sample * scale + offset``.
``thickness`` extends the terrain below its lowest sample; ``wrap`` repeats it.
The data keeps a copy of the samples.)doc")
        .def(py::init([](py::object heights, double width, double depth, double scale,
                         double offset, double thickness, bool wrap) {
                 auto h = realArray(heights, "heights");
                 // Two samples each way are the least that enclose one cell of terrain.
                 if (h.ndim() != 2 || h.shape(0) < 2 || h.shape(1) < 2)
                     fail(
                         "heights: expected shape (depth_samples, width_samples), at least (2, 2)");
                 for (py::ssize_t i = 0; i < h.size(); ++i)
                     if (!std::isfinite(h.data()[i])) fail("heights: values must be finite");
                 checkPositive(width, "width");
                 checkPositive(depth, "depth");
                 // The results of these two calls are dropped; they are made to refuse values that
                 // are not finite. Zero and negative values are allowed for both, unlike for width
                 // and depth.
                 finiteReal(scale, "scale");
                 finiteReal(offset, "offset");
                 checkNonNegative(thickness, "thickness");
                 auto r = std::make_shared<HeightfieldDataRec>();
                 // Rows run along depth and columns along width, so an array of shape (3, 5) has 3
                 // depth samples and 5 width samples.
                 r->depthSamples = int(h.shape(0));
                 r->widthSamples = int(h.shape(1));
                 r->width = width;
                 r->depth = depth;
                 // The 1 asks the engine to copy the samples, so the numpy array may go when the
                 // constructor returns. Note that the engine takes width before depth, the reverse
                 // of the array's shape. With 5 columns, the sample at row 2, column 1 is element
                 // 2 * 5 + 1 = 11.
                 dGeomHeightfieldDataBuildDouble(r->id, h.data(), 1, width, depth, r->widthSamples,
                                                 r->depthSamples, scale, offset, thickness, wrap);
                 return r;
             }),
             py::arg("heights"), py::arg("width"), py::arg("depth"), py::arg("scale") = 1.0,
             py::arg("offset") = 0.0, py::arg("thickness") = 1.0, py::arg("wrap") = false)
        .def(
            "set_bounds",
            [](HeightfieldDataRec& r, double lo, double hi) {
                // NaN has to be tested by itself, because lo > hi is false when either is NaN.
                // Equal bounds are allowed, which suits flat terrain, and so are infinite ones.
                if (std::isnan(lo) || std::isnan(hi) || lo > hi)
                    fail("bounds must be numbers with min <= max");
                dGeomHeightfieldDataSetBounds(r.id, lo, hi);
            },
            py::arg("min_height"), py::arg("max_height"), "Sets the height bounds of raw samples.")
        .def_property_readonly(
            "shape",
            [](HeightfieldDataRec& r) { return py::make_tuple(r.depthSamples, r.widthSamples); })
        .def("__repr__", [](HeightfieldDataRec& r) {
            return "<zarvo.HeightfieldData " + std::to_string(r.depthSamples) + " x " +
                   std::to_string(r.widthSamples) + ">";
        });

    py::class_<PyHeightfield, PyGeom>(m, "Heightfield", R"doc(
A heightfield geom over a zarvo.HeightfieldData; with ``placeable=False`` it
stays at the origin with y up.)doc")
        .def(py::init(
                 [](py::object space, std::shared_ptr<HeightfieldDataRec> data, bool placeable) {
                     GeomRec* s = spaceArg(space);
                     if (!data) fail("data must be a zarvo.HeightfieldData");
                     auto t = made<PyHeightfield>(
                         dCreateHeightfield(s ? sid(s) : nullptr, data->id, placeable), s);
                     // As with trimeshes, the engine geom does not own the data, so the record
                     // holds a reference to it.
                     t->rec->dataKeep = data;
                     return t;
                 }),
             py::arg("space"), py::arg("data"), py::arg("placeable") = true)
        .def_property(
            "data",
            [](PyGeom& g) {
                g.id();
                // The cast relies on the heightfield code here storing only HeightfieldDataRec in
                // this field.
                return std::static_pointer_cast<HeightfieldDataRec>(g.r()->dataKeep);
            },
            [](PyGeom& g, std::shared_ptr<HeightfieldDataRec> data) {
                dGeomID id = g.mutableId();
                if (!data) fail("data must be a zarvo.HeightfieldData");
                // Engine first, reference second, since letting go of the old data may free it.
                dGeomHeightfieldSetHeightfieldData(id, data->id);
                g.r()->dataKeep = data;
            });

    py::class_<PySpace, PyGeom>(m, "Space", R"doc(
Base class of spaces: a geom holding other geoms (spaces too). ``len(space)``,
iteration, ``geom in space``, ``add``, ``remove``; ``collide(callback)`` calls
``callback(g1, g2)`` for every pair whose boxes overlap (a pair with a space
in it comes as one: pass it to ``zarvo.collide2``). During a pass, the
geoms of the spaces being collided and their bodies cannot be moved, added,
removed or destroyed. With ``cleanup`` on (the default), destroying a space
destroys its geoms.)doc")
        .def("add", &spaceAdd, py::arg("geom"), "Adds a geom that is in no space.")
        .def("remove", &spaceRemove, py::arg("geom"), "Takes a geom out of the space.")
        .def("__len__",
             [](PyGeom& s) { return dSpaceGetNumGeoms(reinterpret_cast<dSpaceID>(s.id())); })
        .def("__contains__",
             [](PyGeom& s, py::object g) {
                 s.id();
                 // An object that is not a geom gives False instead of an error, which is what
                 // Python's `in` is expected to do.
                 if (!py::isinstance<PyGeom>(g)) return false;
                 PyGeom& x = g.cast<PyGeom&>();
                 // Only direct members count; a geom in a nested space is not in the outer one by
                 // this test. A destroyed geom is in no space.
                 return x.r()->id && x.r()->parent == s.rec.get();
             })
        .def_property_readonly(
            "geoms",
            [](PyGeom& s) {
                s.id();
                py::list out;
                // The list comes from the records, which append new members at the end. The
                // engine's own numbering is not used, so its internal order does not show.
                for (auto& g : s.r()->members)
                    out.append(wrapGeom(g.get()));
                return out;
            },
            "The member geoms, in the order they were added.")
        .def("__iter__",
             [](PyGeom& s) {
                 // Iterates over a list made beforehand, so a loop may add or remove geoms without
                 // upsetting the iteration: `for g in space: space.remove(g)` visits each geom
                 // that was there at the start.
                 s.id();
                 py::list out;
                 for (auto& g : s.r()->members)
                     out.append(wrapGeom(g.get()));
                 return py::iter(out);
             })
        .def_property(
            "cleanup",
            [](PyGeom& s) { return dSpaceGetCleanup(reinterpret_cast<dSpaceID>(s.id())) != 0; },
            [](PyGeom& s, bool v) { dSpaceSetCleanup(reinterpret_cast<dSpaceID>(s.id()), v); },
            "Whether destroying the space destroys its geoms.")
        .def_property(
            "sublevel",
            [](PyGeom& s) { return dSpaceGetSublevel(reinterpret_cast<dSpaceID>(s.id())); },
            [](PyGeom& s, int v) { dSpaceSetSublevel(reinterpret_cast<dSpaceID>(s.id()), v); },
            "Of two spaces collided with collide2, the one of greater sublevel is opened.")
        .def_property(
            "manual_cleanup",
            [](PyGeom& s) {
                return dSpaceGetManualCleanup(reinterpret_cast<dSpaceID>(s.id())) != 0;
            },
            [](PyGeom& s, bool v) {
                dSpaceSetManualCleanup(reinterpret_cast<dSpaceID>(s.id()), v);
            })
        .def(
            "clean", [](PyGeom& s) { dSpaceClean(reinterpret_cast<dSpaceID>(s.mutableId())); },
            "Brings the members' boxes up to date.")
        .def("collide", &collideSpace, py::arg("callback"),
             "Calls callback(g1, g2) for each pair of members that may touch.");

    py::class_<PySimpleSpace, PySpace>(m, "SimpleSpace",
                                       "A space that tests every pair of its geoms.")
        .def(py::init([](py::object space) {
                 GeomRec* s = spaceArg(space);
                 // The engine's space constructors return a space handle, and made expects a geom
                 // handle, so the cast is the reverse of the one in sid.
                 return made<PySimpleSpace>(
                     reinterpret_cast<dGeomID>(dSimpleSpaceCreate(s ? sid(s) : nullptr)), s);
             }),
             py::arg("space") = py::none());

    py::class_<PyHashSpace, PySpace>(m, "HashSpace", R"doc(
A multi-resolution hash grid; cells of level L are cubes of edge 2**L.
``levels=(min, max)`` sets the levels used.)doc")
        .def(py::init([](py::object space) {
                 GeomRec* s = spaceArg(space);
                 return made<PyHashSpace>(
                     reinterpret_cast<dGeomID>(dHashSpaceCreate(s ? sid(s) : nullptr)), s);
             }),
             py::arg("space") = py::none())
        .def_property(
            "levels",
            [](PyGeom& s) {
                int lo, hi;
                dHashSpaceGetLevels(reinterpret_cast<dSpaceID>(s.id()), &lo, &hi);
                return py::make_tuple(lo, hi);
            },
            [](PyGeom& s, std::pair<int, int> v) {
                dGeomID id = s.mutableId();
                // Equal levels are allowed and give a single cell size. As an example, (-1, 3)
                // stands for cells with edges from 0.5 to 8.
                if (v.first > v.second) fail("levels must be (min, max) with min <= max");
                // The edge is a power of two of the level, so this keeps cell sizes between 2**-30
                // and 2**30.
                if (v.first < -30 || v.second > 30) fail("levels must lie between -30 and 30");
                dHashSpaceSetLevels(reinterpret_cast<dSpaceID>(id), v.first, v.second);
            },
            "(min, max) cell levels.");

    py::class_<PyQuadTreeSpace, PySpace>(m, "QuadTreeSpace", R"doc(
A fixed quadtree over the x-y rectangle center +- extents with `depth` (0 to
15) levels of subdivision.)doc")
        .def(py::init([](py::object space, py::object center, py::object extents, int depth) {
                 GeomRec* s = spaceArg(space);
                 Vec3 c = vec3(center, "center");
                 // Extents are half sizes: the default center 0 and extent 100 cover -100 to 100.
                 // Zero passes the check, negative values do not.
                 Vec3 e = vec3(extents, "extents");
                 for (double x : e)
                     checkNonNegative(x, "extents");
                 // Each level halves the blocks along both axes. The default rectangle is 200
                 // wide, so depth 6 ends in blocks of 200 / 64 = 3.125, and each further level has
                 // four times as many.
                 if (depth < 0 || depth > 15) fail("depth must be between 0 and 15");
                 // The fourth number is the padding of the engine's vector type and carries no
                 // meaning.
                 dVector3 cv = {c[0], c[1], c[2], 0};
                 dVector3 ev = {e[0], e[1], e[2], 0};
                 return made<PyQuadTreeSpace>(reinterpret_cast<dGeomID>(dQuadTreeSpaceCreate(
                                                  s ? sid(s) : nullptr, cv, ev, depth)),
                                              s);
             }),
             py::arg("space") = py::none(), py::arg("center") = py::make_tuple(0.0, 0.0, 0.0),
             py::arg("extents") = py::make_tuple(100.0, 100.0, 100.0), py::arg("depth") = 6);

    py::class_<PySAPSpace, PySpace>(m, "SweepAndPruneSpace", R"doc(
Sweep and prune: geoms sorted along one axis; ``axis_order`` is one of
zarvo.SAP_AXES_XYZ, _XZY, _YXZ, _YZX, _ZXY, _ZYX (sweep axis first).)doc")
        .def(py::init([](py::object space, int order) {
                 GeomRec* s = spaceArg(space);
                 // The order arrives from Python as a plain int, so it is compared with the six
                 // permutations that the engine defines. A new order would have to be added here
                 // and as a module constant.
                 const int valid[] = {dSAP_AXES_XYZ, dSAP_AXES_XZY, dSAP_AXES_YXZ,
                                      dSAP_AXES_YZX, dSAP_AXES_ZXY, dSAP_AXES_ZYX};
                 bool ok = false;
                 for (int v : valid)
                     ok = ok || v == order;
                 if (!ok) fail("axis_order must be one of the zarvo.SAP_AXES_* values");
                 return made<PySAPSpace>(reinterpret_cast<dGeomID>(dSweepAndPruneSpaceCreate(
                                             s ? sid(s) : nullptr, order)),
                                         s);
             }),
             py::arg("space") = py::none(), py::arg("axis_order") = int(dSAP_AXES_XZY));

    m.def("collide", &collide, py::arg("g1"), py::arg("g2"), py::arg("max_contacts") = 1,
          py::arg("arrays") = false, R"doc(
The contact points between two geoms (not spaces), at most `max_contacts`:
a list of zarvo.ContactGeom, or with ``arrays=True`` a dict of numpy arrays
"positions" (n, 3), "normals" (n, 3) and "depths" (n,).)doc");
    m.def("collide2", &collide2, py::arg("g1"), py::arg("g2"), py::arg("callback"), R"doc(
Calls callback(a, b) for the pairs between two geoms of which one or both are
spaces (the members of the space are visited), as a near callback does for
pairs with a space in them.)doc");

    // Taken from the engine's own enumerators instead of being written as numbers, so they agree
    // with what geom_class returns and with what enable_temporal_coherence accepts.
    m.attr("CLASS_SPHERE") = int(dSphereClass);
    m.attr("CLASS_BOX") = int(dBoxClass);
    m.attr("CLASS_CAPSULE") = int(dCapsuleClass);
    m.attr("CLASS_CYLINDER") = int(dCylinderClass);
    m.attr("CLASS_PLANE") = int(dPlaneClass);
    m.attr("CLASS_RAY") = int(dRayClass);
    m.attr("CLASS_CONVEX") = int(dConvexClass);
    m.attr("CLASS_GEOM_TRANSFORM") = int(dGeomTransformClass);
    m.attr("CLASS_TRIMESH") = int(dTriMeshClass);
    m.attr("CLASS_HEIGHTFIELD") = int(dHeightfieldClass);
    m.attr("CLASS_SIMPLE_SPACE") = int(dSimpleSpaceClass);
    m.attr("CLASS_HASH_SPACE") = int(dHashSpaceClass);
    m.attr("CLASS_SWEEP_AND_PRUNE_SPACE") = int(dSweepAndPruneSpaceClass);
    m.attr("CLASS_QUADTREE_SPACE") = int(dQuadTreeSpaceClass);
    // These six are the values that the SweepAndPruneSpace constructor accepts for axis_order.
    m.attr("SAP_AXES_XYZ") = int(dSAP_AXES_XYZ);
    m.attr("SAP_AXES_XZY") = int(dSAP_AXES_XZY);
    m.attr("SAP_AXES_YXZ") = int(dSAP_AXES_YXZ);
    m.attr("SAP_AXES_YZX") = int(dSAP_AXES_YZX);
    m.attr("SAP_AXES_ZXY") = int(dSAP_AXES_ZXY);
    m.attr("SAP_AXES_ZYX") = int(dSAP_AXES_ZYX);
}

} // namespace zpy
