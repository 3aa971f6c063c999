// Shared parts of the extension: the records that follow the life of every
// engine object, the thin Python wrappers over them, and the conversions
// between numpy arrays and the engine's vectors.
//
// Lifetimes. Every engine object created through the module has a record
// that lives at least as long as the engine object. Containers own their
// contents, as in the engine: a world owns its bodies and its joints outside
// groups, a joint group its joints, a space its member geoms, a transform its
// geom. The Python objects are wrappers over records and own nothing but
// references: a wrapper keeps its record alive and, through it or beside it,
// the container that owns it (a body its world, a geom its space and the
// world of its body, a joint its world and group). There are no reference
// cycles, so dropping Python objects in any order frees everything once the
// last reference goes. A record whose engine object has been destroyed has a
// null handle; every use through a wrapper checks it and raises zarvo.Error.
//
// A record knows its live wrapper (at most one), so that an engine object
// found again through the engine (a geom's body, a space's members, the two
// geoms of a pair) comes back as the same Python object while it exists.
#ifndef ZARVO_PYTHON_COMMON_H
#define ZARVO_PYTHON_COMMON_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstring>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>
#include <zarvo/zarvo.h>

namespace py = pybind11;

namespace zpy {

// Raised as zarvo.Error.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& msg);
[[noreturn]] void uninitialized();

// Counts records alive, so that the library is closed at exit only after
// the last of them is gone.
void recordCreated();
void recordDestroyed();
int liveRecords();
struct Counted {
    Counted() { recordCreated(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() { recordDestroyed(); }
};

// Engine messages (dMessage) issued while one of these is alive are kept in
// `text` instead of being shown, so that a check can quote them.
struct MessageCapture {
    MessageCapture();
    ~MessageCapture();
    std::string text;
    MessageCapture* outer;
};

// The module's own small allocations (records, list nodes, wrappers) come
// from a pool of large blocks of their own, so that they do not sit between
// the engine's bodies and geoms and spread those over more of the cache.
void* poolAllocate(std::size_t bytes);
void poolRelease(void* p, std::size_t bytes);

template <class T> struct PoolAllocator {
    using value_type = T;
    PoolAllocator() = default;
    template <class U> PoolAllocator(const PoolAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(poolAllocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { poolRelease(p, n * sizeof(T)); }
    template <class U> bool operator==(const PoolAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const PoolAllocator<U>&) const { return false; }
};

template <class T> using RecList = std::list<std::shared_ptr<T>, PoolAllocator<std::shared_ptr<T>>>;

template <class T, class... A> std::shared_ptr<T> makeRecord(A&&... a) {
    return std::allocate_shared<T>(PoolAllocator<T>(), std::forward<A>(a)...);
}

// Wrappers allocate from the pool too, zero-filled: a Python object made
// by __new__ without __init__ then holds a null record, which every use
// refuses, instead of whatever the memory held.
struct Pooled {
    static void* operator new(std::size_t n) {
        void* p = poolAllocate(n);
        std::memset(p, 0, n);
        return p;
    }
    static void operator delete(void* p, std::size_t n) { poolRelease(p, n); }
};

struct WorldRec;
struct BodyRec;
struct JointRec;
struct GroupRec;
struct GeomRec;
struct PyWorld;
struct PyBody;
struct PyJoint;
struct PyGroup;
struct PyGeom;

struct BodyRec : std::enable_shared_from_this<BodyRec>, Counted {
    dBodyID id = nullptr;
    WorldRec* world = nullptr;
    RecList<BodyRec>::iterator it;
    PyBody* wrapper = nullptr;
};

struct JointRec : std::enable_shared_from_this<JointRec>, Counted {
    dJointID id = nullptr;
    int type = 0;
    WorldRec* world = nullptr;
    GroupRec* group = nullptr;
    RecList<JointRec>::iterator it; // in world->joints or group->joints
    std::unique_ptr<dJointFeedback> feedback;
    PyJoint* wrapper = nullptr;
    ~JointRec();
};

struct WorldRec : std::enable_shared_from_this<WorldRec>, Counted {
    dWorldID id = nullptr;
    RecList<BodyRec> bodies;               // in creation order
    RecList<JointRec> joints;              // joints outside groups
    std::unordered_set<JointRec*> grouped; // joints of this world in groups
    // The fast loop's contact joints and its contact buffer, made once.
    dJointGroupID contactGroup = nullptr;
    std::vector<dContact> contactBuf;
    PyWorld* wrapper = nullptr;

    WorldRec();
    ~WorldRec();
    // Destroys the world, its bodies and joints, and marks their records.
    void destroy();
};

struct GroupRec : std::enable_shared_from_this<GroupRec>, Counted {
    dJointGroupID id = nullptr;
    RecList<JointRec> joints;
    PyGroup* wrapper = nullptr;

    GroupRec();
    ~GroupRec();
    void empty();
};

// Mesh and terrain data: owned by their Python objects and by the geoms that
// use them, so they outlive every geom that reads them.
struct TriMeshDataRec : Counted, Pooled {
    dTriMeshDataID id = nullptr;
    std::vector<dReal> vertices; // (n, 4): the builder reads dVector3 records
    std::vector<dTriIndex> indices;
    TriMeshDataRec();
    ~TriMeshDataRec();
};

struct HeightfieldDataRec : Counted, Pooled {
    dHeightfieldDataID id = nullptr;
    int widthSamples = 0, depthSamples = 0;
    double width = 0, depth = 0;
    HeightfieldDataRec();
    ~HeightfieldDataRec();
};

struct GeomRec : std::enable_shared_from_this<GeomRec>, Counted {
    dGeomID id = nullptr;
    int cls = 0;
    bool isSpace = false;
    // The space holding the geom, or the transform encapsulating it.
    GeomRec* parent = nullptr;
    RecList<GeomRec>::iterator it;       // in parent->members
    std::shared_ptr<WorldRec> worldKeep; // the world of the geom's body
    std::shared_ptr<void> dataKeep;      // trimesh or heightfield data
    std::vector<dReal> planes, points;   // convex arrays (the engine reads them)
    std::vector<unsigned> polygons;
    std::shared_ptr<GeomRec> inner; // a transform's geom
    // Spaces: members (owned), how many of them are spaces, and the number of
    // collision passes with a Python callback running over this space.
    RecList<GeomRec> members;
    int nestedSpaces = 0;
    int lock = 0;
    PyGeom* wrapper = nullptr;

    ~GeomRec();
    // Destroys the engine geom (and what the engine destroys with it), marks
    // the records and leaves the parent. Checks have been made by the caller.
    void destroy();
};

// Collision passes with a Python callback in progress, over all spaces.
extern int g_locks;

// ---- wrappers ----

struct PyWorld : Pooled {
    std::shared_ptr<WorldRec> rec;
    // The record; raises for an object that was never initialized.
    WorldRec* r() const {
        if (!rec) uninitialized();
        return rec.get();
    }
    explicit PyWorld(std::shared_ptr<WorldRec> r) : rec(std::move(r)) { rec->wrapper = this; }
    ~PyWorld() { rec->wrapper = nullptr; }
    dWorldID id() const;
};

struct PyBody : Pooled {
    std::shared_ptr<BodyRec> rec;
    // The record; raises for an object that was never initialized.
    BodyRec* r() const {
        if (!rec) uninitialized();
        return rec.get();
    }
    std::shared_ptr<WorldRec> world; // a body keeps its world alive
    explicit PyBody(std::shared_ptr<BodyRec> r);
    ~PyBody() { rec->wrapper = nullptr; }
    dBodyID id() const;
};

struct PyGroup : Pooled {
    std::shared_ptr<GroupRec> rec;
    // The record; raises for an object that was never initialized.
    GroupRec* r() const {
        if (!rec) uninitialized();
        return rec.get();
    }
    explicit PyGroup(std::shared_ptr<GroupRec> r) : rec(std::move(r)) { rec->wrapper = this; }
    ~PyGroup() { rec->wrapper = nullptr; }
    dJointGroupID id() const;
};

struct PyJoint : Pooled {
    std::shared_ptr<JointRec> rec;
    // The record; raises for an object that was never initialized.
    JointRec* r() const {
        if (!rec) uninitialized();
        return rec.get();
    }
    std::shared_ptr<WorldRec> world;
    std::shared_ptr<GroupRec> group;
    explicit PyJoint(std::shared_ptr<JointRec> r);
    virtual ~PyJoint() { rec->wrapper = nullptr; }
    dJointID id() const;
};

struct PyGeom : Pooled {
    std::shared_ptr<GeomRec> rec;
    // The record; raises for an object that was never initialized.
    GeomRec* r() const {
        if (!rec) uninitialized();
        return rec.get();
    }
    std::shared_ptr<GeomRec> parentKeep; // a geom keeps its space or transform alive
    explicit PyGeom(std::shared_ptr<GeomRec> r);
    virtual ~PyGeom() { rec->wrapper = nullptr; }
    dGeomID id() const;
    // Refuses changes while a collision pass over an enclosing space runs.
    dGeomID mutableId() const;
};

// The Python object of a record: its live wrapper, or a new one.
py::object wrapWorld(WorldRec* r);
py::object wrapBody(BodyRec* r);
py::object wrapJoint(JointRec* r);
py::object wrapGroup(GroupRec* r);
py::object wrapGeom(GeomRec* r);
// From engine handles (None for null or for objects the module did not make).
py::object bodyObject(dBodyID b);
py::object geomObject(dGeomID g);

inline GeomRec* geomRec(dGeomID g) {
    return g ? static_cast<GeomRec*>(dGeomGetData(g)) : nullptr;
}
inline BodyRec* bodyRec(dBodyID b) {
    return b ? static_cast<BodyRec*>(dBodyGetData(b)) : nullptr;
}

// True when the geom sits (directly or further up) in a space whose
// collision pass with a Python callback is running.
bool inLockedSpace(const GeomRec* g);
// The same for any geom of the body.
bool bodyLocked(dBodyID b);
void checkBodyUnlocked(dBodyID b);

// ---- vectors ----

using Vec3 = std::array<dReal, 3>;
using Vec4 = std::array<dReal, 4>;

// A float64 array of any real dtype, checked for its shape; `what` names the
// argument in the error.
py::array_t<double, py::array::c_style> realArray(py::handle o, const char* what);
Vec3 vec3(py::handle o, const char* what, bool finite = true);
Vec4 vec4(py::handle o, const char* what, bool finite = true);
// A 3x3 rotation matrix (or its 3x4 padded form) into the engine's layout.
void matrix3(py::handle o, const char* what, dMatrix3 R);
// A unit axis: nonzero and finite.
Vec3 axis3(py::handle o, const char* what);
dReal finiteReal(double v, const char* what);

py::array_t<double> array3(const dReal* v);
py::array_t<double> array4(const dReal* v);
py::array_t<double> arrayMatrix3(const dReal* R);

// A contact surface: the engine's record, filled from keyword arguments.
struct SurfaceParams : Pooled {
    dSurfaceParameters s{};
};

// One contact point found by zarvo.collide; it keeps its two geoms' records.
struct ContactGeom : Pooled {
    dContactGeom c{};
    std::shared_ptr<GeomRec> g1, g2;
};

// A body argument: a live zarvo.Body, or None when allowed.
dBodyID bodyArg(py::handle o, bool allowNone, const char* what);

// Collision passes with a Python callback in progress, counted here and per
// space (GeomRec::lock).
void lockSpace(GeomRec* s);
void unlockSpace(GeomRec* s);

void installHandlers();
// Issues the engine messages reported since the last call as warnings.
void flushMessages();
void shutdownLibrary();
extern int g_messageMode;
extern PyObject* g_engineWarning;

// Module parts.
void defineWorld(py::module_& m);
void defineJoints(py::module_& m);
void defineGeoms(py::module_& m);

} // namespace zpy

#endif
