// The records' lives, the reporting handlers and the array conversions.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "common.h"

namespace zpy {

// Nonzero while a collision pass runs. At 0 the lock tests below return at once without walking
// parents or geoms, and stepping is allowed.
int g_locks = 0;

namespace {

// Count of live records. Together with the two flags below it decides when dCloseZARVO runs: once
// closing was asked for and the count is 0; g_closed keeps that to a single time.
int g_records = 0;
bool g_closing = false;
bool g_closed = false;
// The innermost active capture, or null. Each capture remembers the one before it and puts it
// back, so captures must end in the reverse order of their start, as local variables do.
MessageCapture* g_capture = nullptr;

} // namespace

void fail(const std::string& msg) {
    throw Error(msg);
}

void uninitialized() {
    fail("the object was made without its __init__");
}

// ---- the pool ----

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every record is a heap block of its own, so that a
// use after free is caught.
void* poolAllocate(std::size_t bytes) {
    return ::operator new(bytes);
}
void poolRelease(void* p, std::size_t) {
    ::operator delete(p);
}
#else
namespace {

// Size classes of 16 bytes up to 512, carved from blocks large enough to be
// mapped apart from the heap; freed pieces are kept for reuse. The module
// runs under the interpreter lock only.
constexpr std::size_t kGrain = 16;
// The largest pooled piece is 32 * 16 = 512 bytes; a request of 513 bytes rounds up to class 33
// and goes to operator new.
constexpr std::size_t kClasses = 32;
constexpr std::size_t kBlock = std::size_t(1) << 20;

// The link is written into the freed piece itself, so the lists need no memory of their own; the
// smallest piece, 16 bytes, has room for it.
struct FreePiece {
    FreePiece* next;
};
FreePiece* g_freePieces[kClasses] = {};
char* g_blockCursor = nullptr;
std::size_t g_blockLeft = 0;

} // namespace

// Rounds the request up to whole grains, then reuses the piece of that class freed last or cuts a
// new one from the current block. 40 bytes give c = (40 + 15) / 16 = 3, so a 48-byte piece, listed
// at index 2. A request of 0 bytes counts as one grain.
void* poolAllocate(std::size_t bytes) {
    const std::size_t c = bytes ? (bytes + kGrain - 1) / kGrain : 1;
    if (c > kClasses) return ::operator new(bytes);
    if (FreePiece* f = g_freePieces[c - 1]) {
        g_freePieces[c - 1] = f->next;
        return f;
    }
    const std::size_t size = c * kGrain;
    // The rest of the old block, at most 496 bytes, is too small for this piece and is left behind
    // when a new block starts.
    if (g_blockLeft < size) {
        g_blockCursor = static_cast<char*>(std::malloc(kBlock));
        if (!g_blockCursor) throw std::bad_alloc();
        g_blockLeft = kBlock;
    }
    void* p = g_blockCursor;
    g_blockCursor += size;
    g_blockLeft -= size;
    return p;
}

// The size must be the one given to poolAllocate: nothing in the piece records its class, so
// another size would put it in the wrong list or hand pool memory to operator delete.
void poolRelease(void* p, std::size_t bytes) {
    const std::size_t c = bytes ? (bytes + kGrain - 1) / kGrain : 1;
    if (c > kClasses) {
        ::operator delete(p);
        return;
    }
    FreePiece* f = static_cast<FreePiece*>(p);
    f->next = g_freePieces[c - 1];
    g_freePieces[c - 1] = f;
}
#endif

void recordCreated() {
    ++g_records;
}

int liveRecords() {
    return g_records;
}

// Closes the library with the last record, but only after shutdownLibrary has run. Until then a
// count of 0 closes nothing, so a program may drop all its worlds and make new ones.
void recordDestroyed() {
    if (--g_records == 0 && g_closing && !g_closed) {
        g_closed = true;
        dCloseZARVO();
    }
}

// Called once at interpreter exit: the library closes now, or when the last
// record that outlives this call goes.
void shutdownLibrary() {
    // Set even when records remain, because this flag is what lets recordDestroyed close the
    // library later.
    g_closing = true;
    g_messageMode = 0;
    if (g_records == 0 && !g_closed) {
        g_closed = true;
        dCloseZARVO();
    }
}

MessageCapture::MessageCapture() : outer(g_capture) {
    g_capture = this;
}
MessageCapture::~MessageCapture() {
    g_capture = outer;
}

// Whether engine messages outside a capture become Python warnings
// (the default), go to standard error as the engine prints them, or are
// dropped.
int g_messageMode = 1;
PyObject* g_engineWarning = nullptr;

namespace {

std::string formatReport(const char* msg, va_list ap) {
    // vsnprintf cuts a longer report at 1023 characters and still ends it with a zero byte.
    char buf[1024];
    std::vsnprintf(buf, sizeof(buf), msg, ap);
    return buf;
}

// The fatal channels (dError, dDebug) never return to the engine: the
// report becomes an exception that the module turns into zarvo.Error.
void fatalHandler(int, const char* msg, va_list ap) {
    throw Error(formatReport(msg, ap));
}

// Messages wait here until the module issues them as warnings, once the
// engine call that reported them has returned: a warning may run Python code
// (filters, showwarning), which must not happen inside an engine call.
std::vector<std::string> g_pending;

// An active capture takes the message whatever the mode is, joining several as "a; b"; without one
// the mode decides.
void messageHandler(int num, const char* msg, va_list ap) {
    const std::string text = formatReport(msg, ap);
    if (g_capture) {
        if (!g_capture->text.empty()) g_capture->text += "; ";
        g_capture->text += text;
        return;
    }
    if (g_messageMode == 1) {
        // At most 100 messages wait between two flushes and later ones are dropped, so that a long
        // run with a repeated complaint does not fill memory.
        if (g_pending.size() < 100) g_pending.push_back(text);
    } else if (g_messageMode == 2) {
        std::fprintf(stderr, "ZARVO Message %d: %s\n", num, text.c_str());
    }
}

} // namespace

void flushMessages() {
    if (g_pending.empty()) return;
    // The queue is emptied before any warning is issued: a warning may run Python code that comes
    // back here, and that call must not issue the same messages again.
    std::vector<std::string> msgs;
    msgs.swap(g_pending);
    if (g_messageMode != 1 || !g_engineWarning) return;
    // A warnings filter can turn a warning into an exception, which then goes on to the caller;
    // the messages after it are dropped with msgs.
    for (const std::string& t : msgs)
        if (PyErr_WarnEx(g_engineWarning, t.c_str(), 1) < 0) throw py::error_already_set();
}

void installHandlers() {
    dSetErrorHandler(&fatalHandler);
    dSetDebugHandler(&fatalHandler);
    dSetMessageHandler(&messageHandler);
}

// ---- worlds ----

WorldRec::WorldRec() {
    id = dWorldCreate();
}

// fatalHandler turns engine errors into exceptions, and an exception must not leave a destructor,
// so it ends here.
WorldRec::~WorldRec() {
    try {
        destroy();
    } catch (...) {
    }
}

// Marks all records dead before the engine frees its objects, so that wrappers still held in
// Python raise from id() instead of using a freed handle. A second call finds id null and returns.
void WorldRec::destroy() {
    if (!id) return;
    for (auto& b : bodies) {
        b->id = nullptr;
        b->world = nullptr;
    }
    for (auto& j : joints) {
        j->id = nullptr;
        j->world = nullptr;
    }
    // Joints in groups stay in their groups' records, dead, until emptied.
    for (JointRec* j : grouped) {
        j->id = nullptr;
        j->world = nullptr;
    }
    // The set holds plain pointers, not owners. With their world now null, these joints no longer
    // reach back into it from ~JointRec.
    grouped.clear();
    if (contactGroup) dJointGroupDestroy(contactGroup);
    contactGroup = nullptr;
    dWorldID w = id;
    id = nullptr;
    // Its grouped joints stay with their groups, which the module handles:
    // the engine's warning about them says nothing the host must act on.
    MessageCapture quiet;
    dWorldDestroy(w);
    // Drops the world's hold on its records; those that no wrapper or array shares die here,
    // already marked dead.
    bodies.clear();
    joints.clear();
}

// ---- joints and groups ----

JointRec::~JointRec() {
    // A grouped joint is listed in its world as a plain pointer, which would dangle if the record
    // died without taking itself out.
    if (world && group) world->grouped.erase(this);
}

GroupRec::GroupRec() {
    id = dJointGroupCreate(0);
}

GroupRec::~GroupRec() {
    try {
        empty();
        dJointGroupDestroy(id);
    } catch (...) {
    }
}

// Takes the records out of the group, unlists them from their worlds and marks them dead, and then
// lets the engine free the joints. The records themselves are released when old goes out of scope,
// after the engine call.
void GroupRec::empty() {
    RecList<JointRec> old;
    old.swap(joints);
    for (auto& j : old) {
        if (j->world) j->world->grouped.erase(j.get());
        j->id = nullptr;
        j->world = nullptr;
        j->group = nullptr;
    }
    dJointGroupEmpty(id);
}

// ---- data ----

TriMeshDataRec::TriMeshDataRec() {
    id = dGeomTriMeshDataCreate();
}
TriMeshDataRec::~TriMeshDataRec() {
    dGeomTriMeshDataDestroy(id);
}
HeightfieldDataRec::HeightfieldDataRec() {
    id = dGeomHeightfieldDataCreate();
}
HeightfieldDataRec::~HeightfieldDataRec() {
    dGeomHeightfieldDataDestroy(id);
}

// ---- geoms ----

GeomRec::~GeomRec() {
    try {
        destroy();
    } catch (...) {
    }
}

// Destroys the geom in the engine and unlinks its record from both sides: from what it contains
// and from what contains it. The caller must hold a reference to the record, as the unlinking can
// drop the others.
void GeomRec::destroy() {
    if (!id) return;
    // Contents first, by their own records, so that each is marked as the
    // engine would treat it: destroyed with a cleaning container, set free
    // otherwise.
    if (isSpace) {
        // The list is moved out first and each member's parent is cleared, so a member's own
        // destroy() does not try to erase itself from the list being walked.
        RecList<GeomRec> old;
        old.swap(members);
        nestedSpaces = 0;
        const bool cleanup = dSpaceGetCleanup(reinterpret_cast<dSpaceID>(id)) != 0;
        for (auto& m : old) {
            m->parent = nullptr;
            if (m->wrapper) m->wrapper->parentKeep.reset();
            if (cleanup)
                m->destroy();
            else
                dSpaceRemove(reinterpret_cast<dSpaceID>(id), m->id);
        }
        // Free members that nothing else holds die here.
    }
    // A transform owns one inner geom. Its cleanup flag is read and then turned off before the
    // slot is emptied, so that the inner geom is left to its own record, which destroys it here if
    // the flag was on.
    if (cls == dGeomTransformClass && inner) {
        std::shared_ptr<GeomRec> in = std::move(inner);
        const int cleanup = dGeomTransformGetCleanup(id);
        dGeomTransformSetCleanup(id, 0);
        dGeomTransformSetGeom(id, nullptr);
        in->parent = nullptr;
        if (in->wrapper) in->wrapper->parentKeep.reset();
        if (cleanup) in->destroy();
    }
    std::shared_ptr<GeomRec> keepParentsGeom; // a transform's hold on this record
    // The same detachment seen from the inner geom. The transform lives on, so its cleanup flag is
    // put back, and its shared hold moves into keepParentsGeom, which keeps this record alive
    // until the function returns.
    if (parent && !parent->isSpace) {
        GeomRec* t = parent;
        const int cleanup = dGeomTransformGetCleanup(t->id);
        dGeomTransformSetCleanup(t->id, 0);
        dGeomTransformSetGeom(t->id, nullptr);
        dGeomTransformSetCleanup(t->id, cleanup);
        keepParentsGeom = std::move(t->inner);
        parent = nullptr;
    }
    dGeomID g = id;
    id = nullptr;
    if (isSpace)
        dSpaceDestroy(reinterpret_cast<dSpaceID>(g));
    else
        dGeomDestroy(g);
    // A parent still set here is a space, since the transform case above cleared it.
    if (parent) {
        GeomRec* p = parent;
        parent = nullptr;
        if (isSpace) p->nestedSpaces--;
        p->members.erase(it); // the caller holds this record
    }
    if (wrapper) wrapper->parentKeep.reset();
}

// Climbs from the geom itself through its parents, so a lock on any enclosing space counts, as
// does one on g when g is a space.
bool inLockedSpace(const GeomRec* g) {
    if (g_locks == 0) return false;
    for (const GeomRec* p = g; p; p = p->parent)
        if (p->lock) return true;
    return false;
}

bool bodyLocked(dBodyID b) {
    if (g_locks == 0) return false;
    for (dGeomID g = dBodyGetFirstGeom(b); g; g = dBodyGetNextGeom(g))
        if (inLockedSpace(geomRec(g))) return true;
    return false;
}

void checkBodyUnlocked(dBodyID b) {
    if (bodyLocked(b))
        fail("a geom of this body is in a space whose collision pass is running; "
             "change bodies after the pass");
}

// ---- wrappers ----

dWorldID PyWorld::id() const {
    r();
    if (!rec->id) fail("the world has been destroyed");
    return rec->id;
}

// The wrapper holds the world's record, so a world lives while Python still has one of its bodies.
// rec->wrapper is a plain pointer back, through which wrapBody finds this object again.
PyBody::PyBody(std::shared_ptr<BodyRec> r) : rec(std::move(r)) {
    if (rec->world) world = rec->world->shared_from_this();
    rec->wrapper = this;
}

dBodyID PyBody::id() const {
    r();
    if (!rec->id) fail("the body has been destroyed");
    return rec->id;
}

dJointGroupID PyGroup::id() const {
    r();
    return rec->id;
}

PyJoint::PyJoint(std::shared_ptr<JointRec> r) : rec(std::move(r)) {
    if (rec->world) world = rec->world->shared_from_this();
    if (rec->group) group = rec->group->shared_from_this();
    rec->wrapper = this;
}

dJointID PyJoint::id() const {
    r();
    if (!rec->id) fail("the joint has been destroyed");
    return rec->id;
}

PyGeom::PyGeom(std::shared_ptr<GeomRec> r) : rec(std::move(r)) {
    if (rec->parent) parentKeep = rec->parent->shared_from_this();
    rec->wrapper = this;
}

dGeomID PyGeom::id() const {
    r();
    if (!rec->id)
        fail(rec->isSpace ? "the space has been destroyed" : "the geom has been destroyed");
    return rec->id;
}

dGeomID PyGeom::mutableId() const {
    dGeomID g = id();
    if (inLockedSpace(rec.get()))
        fail("the geom is in a space whose collision pass is running; change it after the pass");
    return g;
}

// One record has at most one Python object: an existing wrapper is handed out again, and otherwise
// Python takes ownership of a new one, which shares the record.
py::object wrapWorld(WorldRec* r) {
    if (r->wrapper) return py::cast(r->wrapper, py::return_value_policy::reference);
    return py::cast(new PyWorld(r->shared_from_this()), py::return_value_policy::take_ownership);
}

py::object wrapBody(BodyRec* r) {
    if (r->wrapper) return py::cast(r->wrapper, py::return_value_policy::reference);
    return py::cast(new PyBody(r->shared_from_this()), py::return_value_policy::take_ownership);
}

py::object wrapGroup(GroupRec* r) {
    if (r->wrapper) return py::cast(r->wrapper, py::return_value_policy::reference);
    return py::cast(new PyGroup(r->shared_from_this()), py::return_value_policy::take_ownership);
}

dBodyID bodyArg(py::handle o, bool allowNone, const char* what) {
    if (o.is_none()) {
        if (!allowNone) fail(std::string(what) + " must be a zarvo.Body");
        return nullptr;
    }
    if (!py::isinstance<PyBody>(o)) fail(std::string(what) + " must be a zarvo.Body or None");
    return o.cast<PyBody&>().id();
}

py::object bodyObject(dBodyID b) {
    BodyRec* r = bodyRec(b);
    if (!r) return py::none();
    return wrapBody(r);
}

py::object geomObject(dGeomID g) {
    GeomRec* r = geomRec(g);
    if (!r) return py::none();
    return wrapGeom(r);
}

// ---- arrays ----

py::array_t<double, py::array::c_style> realArray(py::handle o, const char* what) {
    py::array a;
    if (py::isinstance<py::array>(o)) {
        a = py::reinterpret_borrow<py::array>(o);
    } else {
        try {
            a = py::array::ensure(o);
        } catch (py::error_already_set&) {
            a = py::array();
        }
        if (!a) fail(std::string(what) + ": expected an array of numbers");
    }
    const char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        fail(std::string(what) + ": expected real numbers, got an array of dtype " +
             std::string(py::str(a.dtype())));
    return py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
}

namespace {

// Reads exactly N numbers. A tuple or list of that length made of floats and ints is read
// directly; anything else, including one with a boolean or a numpy scalar such as float32, goes
// through realArray.
template <std::size_t N> std::array<dReal, N> vecN(py::handle o, const char* what, bool finite) {
    std::array<dReal, N> v{};
    // Tuples and lists of Python numbers, the common case, skip numpy.
    if ((py::isinstance<py::tuple>(o) || py::isinstance<py::list>(o)) && py::len(o) == N) {
        py::sequence s = py::reinterpret_borrow<py::sequence>(o);
        bool ok = true;
        for (std::size_t i = 0; i < N && ok; ++i) {
            PyObject* e = s[i].ptr();
            if (PyFloat_Check(e))
                v[i] = PyFloat_AS_DOUBLE(e);
            else if (PyLong_Check(e) && !PyBool_Check(e))
                v[i] = PyLong_AsDouble(e);
            else
                ok = false;
        }
        // PyLong_AsDouble fails for an integer too large for a double, such as 10**400; that
        // OverflowError is passed on.
        if (PyErr_Occurred()) throw py::error_already_set();
        if (!ok) {
            py::array_t<double, py::array::c_style> a = realArray(o, what);
            if (a.ndim() != 1 || a.shape(0) != py::ssize_t(N))
                fail(std::string(what) + ": expected " + std::to_string(N) + " numbers");
            for (std::size_t i = 0; i < N; ++i)
                v[i] = a.data()[i];
        }
    } else {
        py::array_t<double, py::array::c_style> a = realArray(o, what);
        if (a.ndim() != 1 || a.shape(0) != py::ssize_t(N))
            fail(std::string(what) + ": expected shape (" + std::to_string(N) + ",)");
        for (std::size_t i = 0; i < N; ++i)
            v[i] = a.data()[i];
    }
    if (finite)
        for (dReal x : v)
            if (!std::isfinite(x)) fail(std::string(what) + ": values must be finite");
    return v;
}

} // namespace

Vec3 vec3(py::handle o, const char* what, bool finite) {
    return vecN<3>(o, what, finite);
}
Vec4 vec4(py::handle o, const char* what, bool finite) {
    return vecN<4>(o, what, finite);
}

void matrix3(py::handle o, const char* what, dMatrix3 R) {
    py::array_t<double, py::array::c_style> a = realArray(o, what);
    if (a.ndim() != 2 || a.shape(0) != 3 || (a.shape(1) != 3 && a.shape(1) != 4))
        fail(std::string(what) + ": expected a 3x3 matrix");
    // A 3x4 array is accepted too, and its fourth column is skipped: with cols = 4, row 1 starts
    // at element 4. In R each row takes four places, the last set to 0.
    const py::ssize_t cols = a.shape(1);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const double x = a.data()[r * cols + c];
            if (!std::isfinite(x)) fail(std::string(what) + ": values must be finite");
            R[4 * r + c] = x;
        }
        R[4 * r + 3] = 0;
    }
}

Vec3 axis3(py::handle o, const char* what) {
    Vec3 v = vec3(o, what);
    if (v[0] == 0 && v[1] == 0 && v[2] == 0)
        fail(std::string(what) + ": the axis must not be zero");
    return v;
}

dReal finiteReal(double v, const char* what) {
    if (!std::isfinite(v)) fail(std::string(what) + " must be finite");
    return v;
}

py::array_t<double> array3(const dReal* v) {
    py::array_t<double> a(3);
    double* d = a.mutable_data();
    d[0] = v[0];
    d[1] = v[1];
    d[2] = v[2];
    return a;
}

py::array_t<double> array4(const dReal* v) {
    py::array_t<double> a(4);
    double* d = a.mutable_data();
    for (int i = 0; i < 4; ++i)
        d[i] = v[i];
    return a;
}

// Drops the padding of the engine's rows: row 2, column 1 is read from R[9] and written to d[7].
py::array_t<double> arrayMatrix3(const dReal* R) {
    py::array_t<double> a({3, 3});
    double* d = a.mutable_data();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            d[3 * r + c] = R[4 * r + c];
    return a;
}

} // namespace zpy
