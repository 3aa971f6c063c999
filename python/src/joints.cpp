// Joints of the fourteen types and joint groups.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "common.h"

namespace zpy {

namespace {

// One empty subclass per type, so that Python sees the type as a class.
#define ZPY_JOINT_TYPES(X)                                                                         \
    X(Ball, dJointTypeBall)                                                                        \
    X(Hinge, dJointTypeHinge)                                                                      \
    X(Slider, dJointTypeSlider)                                                                    \
    X(Contact, dJointTypeContact)                                                                  \
    X(Universal, dJointTypeUniversal)                                                              \
    X(Hinge2, dJointTypeHinge2)                                                                    \
    X(Fixed, dJointTypeFixed)                                                                      \
    X(Null, dJointTypeNull)                                                                        \
    X(AMotor, dJointTypeAMotor)                                                                    \
    X(LMotor, dJointTypeLMotor)                                                                    \
    X(Plane2D, dJointTypePlane2D)                                                                  \
    X(PR, dJointTypePR)                                                                            \
    X(PU, dJointTypePU)                                                                            \
    X(Piston, dJointTypePiston)

// Inheriting the base constructors lets makeJoint and wrapJoint build each subclass straight from
// a shared JointRec. The structs add no members, so code that takes a PyJoint reference works for
// each of them.
#define ZPY_DECLARE_JOINT(Name, type)                                                              \
    struct Py##Name##Joint : PyJoint {                                                             \
        using PyJoint::PyJoint;                                                                    \
    };
// Expands to PyBallJoint, PyHingeJoint and so on. typeName, wrapJoint and the JOINT_ constants
// expand the same list, so a new type added there reaches all of them; paramFns and the Python
// class definitions are written by hand and need their own entries.
ZPY_JOINT_TYPES(ZPY_DECLARE_JOINT)

const char* typeName(int t) {
    // The name comes from the list entry itself, so dJointTypeHinge gives "Hinge". Error messages
    // and __repr__ build on this spelling, and __repr__ appends "Joint" to get the Python class
    // name.
    switch (t) {
#define ZPY_TYPE_NAME(Name, type)                                                                  \
    case type:                                                                                     \
        return #Name;
        ZPY_JOINT_TYPES(ZPY_TYPE_NAME)
    }
    // Reached for a number that is not in the list, so callers always get a printable string and
    // never a null pointer.
    return "None";
}

// The parameter accessors of each type (null where the type has none).
struct ParamFns {
    // The int is the full parameter number with the axis group already added, as paramNumber
    // returns it.
    void (*set)(dJointID, int, dReal);
    // Set and null together with the setter, so testing either pointer tells whether the type has
    // parameters.
    dReal (*get)(dJointID, int);
};

// Picks the engine functions by the type number kept in the joint's record. Each engine accessor
// suits one joint type only, so the number must be that of the joint later passed to it.
ParamFns paramFns(int type) {
    switch (type) {
    case dJointTypeBall:
        return {dJointSetBallParam, dJointGetBallParam};
    case dJointTypeHinge:
        return {dJointSetHingeParam, dJointGetHingeParam};
    case dJointTypeSlider:
        return {dJointSetSliderParam, dJointGetSliderParam};
    case dJointTypeUniversal:
        return {dJointSetUniversalParam, dJointGetUniversalParam};
    case dJointTypeHinge2:
        return {dJointSetHinge2Param, dJointGetHinge2Param};
    case dJointTypeFixed:
        return {dJointSetFixedParam, dJointGetFixedParam};
    case dJointTypeAMotor:
        return {dJointSetAMotorParam, dJointGetAMotorParam};
    case dJointTypeLMotor:
        return {dJointSetLMotorParam, dJointGetLMotorParam};
    case dJointTypePR:
        return {dJointSetPRParam, dJointGetPRParam};
    case dJointTypePU:
        return {dJointSetPUParam, dJointGetPUParam};
    case dJointTypePiston:
        return {dJointSetPistonParam, dJointGetPistonParam};
    }
    // Contact, null and plane-2D joints end here, and set_param and get_param turn the null
    // pointers into an error. Plane-2D joints have three setters of their own, defined with their
    // Python class.
    return {nullptr, nullptr};
}

// The position in this table serves as the parameter number within an axis group: "lo_stop" is 0
// and "fmax" is 3. Reordering the entries would therefore change which engine parameter a name
// sets. PARAM_NAMES repeats the same order for Python.
const char* const kParamNames[] = {
    "lo_stop", "hi_stop",  "vel",      "fmax",           "fudge_factor",   "bounce",
    "cfm",     "stop_erp", "stop_cfm", "suspension_erp", "suspension_cfm", "erp"};

// A parameter number from a name ("lo_stop") or a number (zarvo.PARAM_*),
// and the axis (1 to 3) it applies to.
int paramNumber(py::handle p, int axis) {
    // The axis is checked first because it is turned into a group offset below; axis 0 would
    // otherwise give a negative offset.
    if (axis < 1 || axis > 3) fail("axis must be 1, 2 or 3");
    // Stays -1 when no name matches, which tells an unknown name from "lo_stop", whose number is
    // 0.
    int base = -1;
    if (py::isinstance<py::str>(p)) {
        const std::string s = p.cast<std::string>();
        // The comparison is exact and case-sensitive, so "LO_STOP" is not found here although the
        // constant PARAM_LO_STOP exists.
        for (int i = 0; i < dParamsInGroup; ++i)
            if (s == kParamNames[i]) base = i;
        if (base < 0) fail("unknown joint parameter \"" + s + "\"");
        // The engine numbers the parameters of each further axis dParamGroup (256) higher. For
        // "fmax" on axis 2 this gives 3 + 256 * 1 = 259, and on axis 1 it stays 3.
        return base + dParamGroup * (axis - 1);
    }
    if (!py::isinstance<py::int_>(p)) fail("a joint parameter is a name or a zarvo.PARAM_* number");
    const int n = p.cast<int>();
    // The low byte is the parameter within its group and the bits above it are the group, 0 to 2.
    // For example 259 is 0x103: parameter 3 of group 1. Both parts are checked, since the number
    // goes to the engine as it is.
    if (n < 0 || (n & 0xff) >= dParamsInGroup || (n >> 8) > 2) fail("bad joint parameter number");
    // The axis offset is added to whatever group the number already carries. With the default axis
    // 1 nothing is added, so 259 stays 259 and means the second axis.
    return n + dParamGroup * (axis - 1);
}

// Gives the record of a joint that must still exist. id() is called only for its check and its
// result is dropped; r() alone also works on a destroyed joint, which is what alive and __repr__
// rely on.
JointRec& aliveRec(PyJoint& j) {
    j.id();
    return *j.r();
}

// Creates the engine joint and its record and files the record with its owner: the group's list if
// there is a group, otherwise the world's list. It checks neither bodies nor arguments; makeJoint
// does that beforehand and attaches the bodies afterwards.
std::shared_ptr<JointRec> newJoint(PyWorld& w, PyGroup* g,
                                   dJointID (*create)(dWorldID, dJointGroupID), int type) {
    WorldRec& wr = *w.r();
    // Fetched before the record is made, so a world that is no longer usable stops the call before
    // anything is created.
    dWorldID wid = w.id();
    auto r = makeRecord<JointRec>();
    // A null group tells the engine to allocate the joint on its own, so that it can be destroyed
    // singly. With a group the engine takes it from the group's storage and frees it when the
    // group is emptied.
    r->id = create(wid, g ? g->id() : nullptr);
    r->type = type;
    r->world = &wr;
    // Lets code that only has the engine's joint id find the record again. The engine stores a
    // plain pointer, so the record has to outlive the engine joint; the owning list below sees to
    // that.
    dJointSetData(r->id, r.get());
    if (g) {
        r->group = g->rec.get();
        // The group's list shares ownership of the record, so it stays valid even when Python
        // keeps no reference to the joint.
        g->rec->joints.push_back(r);
        // push_back added the record at the end, so the element before end() is this one.
        r->it = std::prev(g->rec->joints.end());
        // The world does not own a grouped joint; it only notes the plain pointer, so this entry
        // must not outlast the record.
        wr.grouped.insert(r.get());
    } else {
        // An ungrouped joint is kept alive by its world, so dropping the Python object does not
        // remove the joint from the simulation.
        wr.joints.push_back(r);
        // The stored position lets destroy() erase this entry without searching the list.
        r->it = std::prev(wr.joints.end());
    }
    return r;
}

// Every check comes before dJointAttach, so a refused call leaves the joint attached as it was.
void attach(PyJoint& j, py::handle o1, py::handle o2) {
    // Raises for a destroyed joint before the body arguments are looked at, and before the
    // record's world is compared.
    dJointID id = j.id();
    // None is accepted and gives a null body, which stands for the static world.
    dBodyID b1 = bodyArg(o1, true, "body1");
    dBodyID b2 = bodyArg(o2, true, "body2");
    // The first test is needed because two None arguments are equal as well; that case is allowed
    // and detaches the joint from both bodies.
    if (b1 && b1 == b2) fail("a joint cannot join a body to itself");
    // Null bodies belong to no world, so each side is compared only when a body was given.
    if ((b1 && bodyRec(b1)->world != j.r()->world) || (b2 && bodyRec(b2)->world != j.r()->world))
        fail("the joint and its bodies must be in the same world");
    // The comparison is true when exactly one body is given: one body and None gives true != false
    // and fails, while two bodies or two Nones pass.
    if (j.r()->type == dJointTypeHinge2 && ((b1 != nullptr) != (b2 != nullptr)))
        fail("a hinge-2 joint joins two bodies, or none");
    dJointAttach(id, b1, b2);
}

// The shared constructor behind every joint class except ContactJoint. It resolves the group,
// checks the bodies, creates the joint through newJoint, wraps the record in T and attaches the
// bodies last. The type number must match both T and create, since paramFns and wrapJoint later
// rely on it.
template <class T>
std::unique_ptr<T> makeJoint(PyWorld& w, py::object b1, py::object b2, py::object group,
                             dJointID (*create)(dWorldID, dJointGroupID), int type) {
    // Stays null for group=None, which makes the world the owner of the joint.
    PyGroup* g = nullptr;
    if (!group.is_none()) {
        if (!py::isinstance<PyGroup>(group)) fail("group must be a zarvo.JointGroup or None");
        // A plain pointer into the Python object. It stays valid for the whole call because the
        // group argument holds a reference to that object.
        g = &group.cast<PyGroup&>();
    }
    // Bodies are checked before the joint exists, so a bad one leaves nothing behind.
    dBodyID a = bodyArg(b1, true, "body1");
    dBodyID b = bodyArg(b2, true, "body2");
    // Called for its check alone, so that an unusable world is reported before its record is
    // compared with those of the bodies.
    w.id();
    if ((a && bodyRec(a)->world != w.rec.get()) || (b && bodyRec(b)->world != w.rec.get()))
        fail("the joint and its bodies must be in the same world");
    if (a && a == b) fail("a joint cannot join a body to itself");
    // The same rule as in attach(); it has to be repeated because the engine's attach is called
    // directly below.
    if (type == dJointTypeHinge2 && ((a != nullptr) != (b != nullptr)))
        fail("a hinge-2 joint joins two bodies, or none");
    auto p = std::make_unique<T>(newJoint(w, g, create, type));
    // Without bodies the joint is left unattached, and the caller can use attach() later.
    if (a || b) dJointAttach(p->rec->id, a, b);
    return p;
}

// Returns the index it has checked, so it can be used inside an engine call as well as on a line
// of its own. The limit n is exclusive: with n = 3, indexes 0 to 2 pass and 3 fails with "between
// 0 and 2".
int axisIndex(int i, int n) {
    if (i < 0 || i >= n) fail("axis index must be between 0 and " + std::to_string(n - 1));
    return i;
}

} // namespace

// Gives the Python object for a record. A wrapper that already exists is handed out again, so a
// joint reached through its group is the same Python object the caller got when creating it.
py::object wrapJoint(JointRec* r) {
    if (r->wrapper) return py::cast(r->wrapper, py::return_value_policy::reference);
    // Works only for a record already owned by a shared_ptr, which holds for those kept in a
    // world's or a group's list. The new wrapper then shares ownership instead of starting a
    // second count.
    std::shared_ptr<JointRec> s = r->shared_from_this();
    PyJoint* p = nullptr;
    // The subclass is chosen by the stored type number. One case is generated per list entry, so
    // dJointTypeSlider builds a PySliderJoint.
    switch (r->type) {
#define ZPY_WRAP_JOINT(Name, type)                                                                 \
    case type:                                                                                     \
        p = new Py##Name##Joint(s);                                                                \
        break;
        ZPY_JOINT_TYPES(ZPY_WRAP_JOINT)
    default:
        // A type number outside the list still gets a usable object, with the base class's methods
        // only.
        p = new PyJoint(s);
    }
    // Python deletes the wrapper when its last reference goes. The record itself lives on as long
    // as its list still holds it.
    return py::cast(p, py::return_value_policy::take_ownership);
}

// Accessors over the engine's vector results and setters.
#define ZPY_JV_RO(name, Get, doc)                                                                  \
    def_property_readonly(                                                                         \
        name,                                                                                      \
        [](PyJoint& j) {                                                                           \
            dVector3 r;                                                                            \
            Get(j.id(), r);                                                                        \
            return array3(r);                                                                      \
        },                                                                                         \
        doc)
// A vector property that can be read and set. The setter calls id() before it converts the value,
// so a destroyed joint is reported ahead of a bad vector, and the property name is passed on to
// vec3 to label the argument. The macro begins with the method name because it is used after a dot
// in a class_ chain.
#define ZPY_JV_RW(name, Get, Set, doc)                                                             \
    def_property(                                                                                  \
        name,                                                                                      \
        [](PyJoint& j) {                                                                           \
            dVector3 r;                                                                            \
            Get(j.id(), r);                                                                        \
            return array3(r);                                                                      \
        },                                                                                         \
        [](PyJoint& j, py::object v) {                                                             \
            dJointID id = j.id();                                                                  \
            Vec3 a = vec3(v, name);                                                                \
            Set(id, a[0], a[1], a[2]);                                                             \
        },                                                                                         \
        doc)
// The same as ZPY_JV_RW except that the value goes through axis3 instead of vec3, because it is a
// direction and not a point. Use this one for axes and the other for anchors.
#define ZPY_JAXIS_RW(name, Get, Set, doc)                                                          \
    def_property(                                                                                  \
        name,                                                                                      \
        [](PyJoint& j) {                                                                           \
            dVector3 r;                                                                            \
            Get(j.id(), r);                                                                        \
            return array3(r);                                                                      \
        },                                                                                         \
        [](PyJoint& j, py::object v) {                                                             \
            dJointID id = j.id();                                                                  \
            Vec3 a = axis3(v, name);                                                               \
            Set(id, a[0], a[1], a[2]);                                                             \
        },                                                                                         \
        doc)
// The conversion to double keeps the Python side the same whether the engine was built with single
// or double precision reals.
#define ZPY_JR_RO(name, Get, doc)                                                                  \
    def_property_readonly(                                                                         \
        name, [](PyJoint& j) { return double(Get(j.id())); }, doc)
// A method that takes one number and adds a force or torque. argname serves both as the Python
// keyword and as the label given to finiteReal, so the two cannot drift apart.
#define ZPY_JADD1(name, Add, argname, doc)                                                         \
    def(                                                                                           \
        name, [](PyJoint& j, double v) { Add(j.id(), finiteReal(v, argname)); }, py::arg(argname), \
        doc)

// Gives a joint class the constructor (world, body1=None, body2=None, group=None). create and type
// must belong together: create makes the engine joint, while type is what the record remembers
// about it.
#define ZPY_JOINT_INIT(T, create, type)                                                            \
    def(py::init([](PyWorld& w, py::object b1, py::object b2, py::object g) {                      \
            return makeJoint<T>(w, b1, b2, g, create, type);                                       \
        }),                                                                                        \
        py::arg("world"), py::arg("body1") = py::none(), py::arg("body2") = py::none(),            \
        py::arg("group") = py::none())

void defineJoints(py::module_& m) {
    // The Python object shares a GroupRec whose list owns the records of the group's joints. Both
    // len() and the joints list read that record, so they show what the group holds at the moment
    // of the call.
    py::class_<PyGroup>(m, "JointGroup", R"doc(
A group of joints that die together when the group is emptied (contact
joints, typically). Joints created with ``group=`` belong to it; after
``empty()`` their Python objects raise zarvo.Error.)doc")
        .def(py::init([]() { return new PyGroup(makeRecord<GroupRec>()); }))
        .def(
            "empty", [](PyGroup& g) { g.r()->empty(); }, "Destroys every joint of the group.")
        .def("__len__", [](PyGroup& g) { return g.r()->joints.size(); })
        .def_property_readonly(
            "joints",
            [](PyGroup& g) {
                // A new list is built on each access, so the caller may empty the group while
                // looping over it; changing the list does not change the group.
                py::list out;
                for (auto& j : g.r()->joints)
                    out.append(wrapJoint(j.get()));
                return out;
            },
            "The joints of the group.")
        .def("__repr__", [](PyGroup& g) {
            return "<zarvo.JointGroup of " + std::to_string(g.r()->joints.size()) + " joints>";
        });

    // Registered before the type classes because pybind11 has to know a base class when a derived
    // one is defined. It has no constructor, so Python cannot create a plain Joint. Equality and
    // hash both go by the record, which keeps them consistent and lets them work on a destroyed
    // joint.
    py::class_<PyJoint>(m, "Joint", R"doc(
Base class of the joints. Joints are created by their type's class, e.g.
``zarvo.HingeJoint(world, body1, body2, anchor=(0, 0, 1), axis=(0, 1, 0))``;
keyword arguments after the bodies set properties. A joint outside a group
belongs to its world until ``destroy()``; a joint in a group dies when the
group is emptied. Limits and motors: ``set_param("lo_stop", -0.5, axis=1)``,
``get_param("fmax")``, or the properties ``lo_stop``, ``hi_stop``, ``vel``,
``fmax``, ... (``lo_stop2``, ``vel3``, ... for the second and third axes).)doc")
        .def("attach", &attach, py::arg("body1"), py::arg("body2") = py::none(),
             "Attaches the joint to one or two bodies (None: the static world).")
        .def_property_readonly(
            "body1", [](PyJoint& j) { return bodyObject(dJointGetBody(j.id(), 0)); },
            "The first body, or None.")
        .def_property_readonly(
            "body2", [](PyJoint& j) { return bodyObject(dJointGetBody(j.id(), 1)); },
            "The second body, or None.")
        .def_property_readonly(
            "type", [](PyJoint& j) { return aliveRec(j).type; },
            "The engine's joint type number (zarvo.JOINT_*).")
        .def_property_readonly("type_name",
                               [](PyJoint& j) { return std::string(typeName(aliveRec(j).type)); })
        .def_property(
            "enabled", [](PyJoint& j) { return dJointIsEnabled(j.id()) != 0; },
            [](PyJoint& j, bool v) { v ? dJointEnable(j.id()) : dJointDisable(j.id()); },
            "Whether the joint takes part in steps.")
        .def_property(
            "feedback_enabled", [](PyJoint& j) { return dJointGetFeedback(j.id()) != nullptr; },
            [](PyJoint& j, bool v) {
                dJointID id = j.id();
                // The buffer is allocated on first use and kept in the record. Turning feedback
                // off and on again reuses it, so the engine's plain pointer refers to memory that
                // lives as long as the record.
                if (v && !j.r()->feedback) {
                    // Cleared so that feedback read before the first step gives zero forces and
                    // torques.
                    j.r()->feedback = std::make_unique<dJointFeedback>();
                    *j.r()->feedback = dJointFeedback{};
                }
                // A null pointer only stops the recording; the buffer itself is kept for the next
                // time.
                dJointSetFeedback(id, v ? j.r()->feedback.get() : nullptr);
            },
            "Whether the joint records the forces it applies (see ``feedback``).")
        .def_property_readonly(
            "feedback",
            [](PyJoint& j) -> py::object {
                // The engine's own pointer is the single source for whether feedback is on, here
                // and in feedback_enabled.
                const dJointFeedback* f = dJointGetFeedback(j.id());
                if (!f) return py::none();
                // The class is looked up when the property is read and not when the module is set
                // up, so the zarvo module only has to provide JointFeedback by then. The arguments
                // are force and torque on body 1, then force and torque on body 2.
                return py::module_::import("zarvo").attr("JointFeedback")(
                    array3(f->f1), array3(f->t1), array3(f->f2), array3(f->t2));
            },
            "Force and torque on each body in the last step (a zarvo.JointFeedback), "
            "or None unless feedback_enabled.")
        .def(
            "set_param",
            [](PyJoint& j, py::object p, double v, int axis) {
                // Ensures the joint still exists before its record's type is used to pick the
                // engine function.
                dJointID id = j.id();
                ParamFns f = paramFns(j.r()->type);
                if (!f.set)
                    fail(std::string("a ") + typeName(j.r()->type) + " joint has no parameters");
                // Only NaN is refused. Infinity is let through because the engine uses it as a
                // meaningful value, for instance for a stop that does not limit.
                if (std::isnan(v)) fail("a joint parameter must be a number");
                // paramNumber raises before the engine function is entered, so a bad name or axis
                // changes nothing. For example "hi_stop" on axis 2 arrives as 1 + 256 = 257.
                f.set(id, paramNumber(p, axis), v);
            },
            py::arg("param"), py::arg("value"), py::arg("axis") = 1,
            "Sets a limit or motor parameter (a name such as \"hi_stop\" or a zarvo.PARAM_* "
            "number).")
        .def(
            "get_param",
            [](PyJoint& j, py::object p, int axis) {
                // Follows the same path as set_param, so a name and axis address the same engine
                // number in both.
                dJointID id = j.id();
                ParamFns f = paramFns(j.r()->type);
                if (!f.get)
                    fail(std::string("a ") + typeName(j.r()->type) + " joint has no parameters");
                return double(f.get(id, paramNumber(p, axis)));
            },
            py::arg("param"), py::arg("axis") = 1, "Reads a limit or motor parameter.")
        .def(
            "destroy",
            [](PyJoint& j) {
                // Uses r() and not id(), because id() would raise on a joint that is already gone
                // and destroying twice is meant to be harmless.
                JointRec& r = *j.r();
                if (!r.id) return;
                // The engine frees grouped joints only together with their group and ignores a
                // single destroy. Going on would mark the record dead while the engine joint still
                // acted.
                if (r.group) fail("a joint in a group is destroyed by emptying its group");
                dJointDestroy(r.id);
                // A null id marks the record as dead: alive turns False and __repr__ says
                // destroyed, while Python objects may still hold the record.
                r.id = nullptr;
                // Saved first because the record's own pointer is cleared next but the list is
                // still needed.
                WorldRec* w = r.world;
                r.world = nullptr;
                // Done last, since it drops the world's share of the record. The wrapper this was
                // called on holds its own share, so r stays valid to the end. r.it is meaningful
                // here because the group check has ruled out a position in a group's list.
                w->joints.erase(r.it);
            },
            "Destroys a joint that is not in a group.")
        .def_property_readonly(
            "alive", [](PyJoint& j) { return j.r()->id != nullptr; },
            "False once the joint has been destroyed.")
        .def_property_readonly("world",
                               [](PyJoint& j) {
                                   // Checked first because destroy() clears the record's world
                                   // pointer, which would then be null in wrapWorld.
                                   j.id();
                                   return wrapWorld(j.r()->world);
                               })
        .def_property_readonly("group",
                               [](PyJoint& j) -> py::object {
                                   j.id();
                                   // The group pointer is set only at creation with group=, so a
                                   // joint owned by its world gives None.
                                   if (!j.r()->group) return py::none();
                                   return wrapGroup(j.r()->group);
                               })
        .def("__eq__", [](const PyJoint& a, const PyJoint& b) { return a.rec == b.rec; })
        .def("__hash__", [](const PyJoint& j) { return std::hash<void*>()(j.rec.get()); })
        .def("__repr__", [](PyJoint& j) {
            // Goes through r() so that printing a destroyed joint works instead of raising. A
            // hinge shows as <zarvo.HingeJoint>, or <zarvo.HingeJoint (destroyed)>.
            std::string n = typeName(j.r()->type);
            if (!j.r()->id) return "<zarvo." + n + "Joint (destroyed)>";
            return "<zarvo." + n + "Joint>";
        });

    // Here anchor2 can be set as well as read, unlike on the hinge, universal, hinge-2 and piston
    // joints, where it is read-only.
    py::class_<PyBallJoint, PyJoint>(m, "BallJoint", "A ball-and-socket joint.")
        .ZPY_JOINT_INIT(PyBallJoint, dJointCreateBall, dJointTypeBall)
        .ZPY_JV_RW("anchor", dJointGetBallAnchor, dJointSetBallAnchor,
                   "The anchor in world coordinates (as seen from body 1).")
        .ZPY_JV_RW("anchor2", dJointGetBallAnchor2, dJointSetBallAnchor2,
                   "The anchor as seen from body 2.");

    // Stops and the motor are reached through the inherited set_param with axis 1, as a hinge has
    // a single axis.
    py::class_<PyHingeJoint, PyJoint>(m, "HingeJoint", "A hinge: rotation about one axis.")
        .ZPY_JOINT_INIT(PyHingeJoint, dJointCreateHinge, dJointTypeHinge)
        .ZPY_JV_RW("anchor", dJointGetHingeAnchor, dJointSetHingeAnchor, "The anchor (world).")
        .ZPY_JV_RO("anchor2", dJointGetHingeAnchor2, "The anchor as seen from body 2.")
        .ZPY_JAXIS_RW("axis", dJointGetHingeAxis, dJointSetHingeAxis, "The hinge axis (world).")
        .def(
            "set_axis_offset",
            [](PyJoint& j, py::object axis, double angle) {
                // Joint, axis and angle are all checked before the engine call is made, so a bad
                // argument leaves the old axis and zero angle in place.
                dJointID id = j.id();
                Vec3 a = axis3(axis, "axis");
                dJointSetHingeAxisOffset(id, a[0], a[1], a[2], finiteReal(angle, "angle"));
            },
            py::arg("axis"), py::arg("angle"),
            "Sets the axis and the angle the current pose counts as.")
        .ZPY_JR_RO("angle", dJointGetHingeAngle, "The hinge angle.")
        .ZPY_JR_RO("angle_rate", dJointGetHingeAngleRate, "Its rate.")
        .ZPY_JADD1("add_torque", dJointAddHingeTorque, "torque",
                   "Applies a torque about the axis.");

    // Position, stops and motor act along the axis, so the values here are lengths and forces
    // where the hinge has angles and torques.
    py::class_<PySliderJoint, PyJoint>(m, "SliderJoint", "A slider: translation along one axis.")
        .ZPY_JOINT_INIT(PySliderJoint, dJointCreateSlider, dJointTypeSlider)
        .ZPY_JAXIS_RW("axis", dJointGetSliderAxis, dJointSetSliderAxis, "The slider axis (world).")
        .ZPY_JR_RO("position", dJointGetSliderPosition, "The slider position.")
        .ZPY_JR_RO("position_rate", dJointGetSliderPositionRate, "Its rate.")
        .ZPY_JADD1("add_force", dJointAddSliderForce, "force", "Applies a force along the axis.");

    // Has its own constructor because the engine's contact creation also takes the contact data,
    // which does not fit the create signature used by makeJoint. The checks and the bookkeeping
    // follow makeJoint and newJoint step by step, so a change to either should be made here too.
    py::class_<PyContactJoint, PyJoint>(m, "ContactJoint", R"doc(
A contact joint for one step, made from a zarvo.ContactGeom (as returned by
zarvo.collide) and a zarvo.ContactParams surface. ``fdir1`` gives the first
friction direction (with ``ContactParams(fdir1=True)``).)doc")
        .def(py::init([](PyWorld& w, const ContactGeom& c, const SurfaceParams* surface,
                         py::object b1, py::object b2, py::object group, py::object fdir1) {
                 // Starts zeroed, so without a surface argument the contact has no mode flags and
                 // a friction coefficient of 0, which means it does not resist sliding.
                 dContact ct{};
                 if (surface) ct.surface = surface->s;
                 ct.geom = c.c;
                 // The contact's geoms are not read by the joint; its point, normal
                 // and depth are.
                 ct.geom.g1 = nullptr;
                 ct.geom.g2 = nullptr;
                 // Only the direction is filled in here. The engine uses it when the surface mode
                 // has the matching flag, which comes from the ContactParams and is not set by
                 // this code.
                 if (!fdir1.is_none()) {
                     Vec3 f = axis3(fdir1, "fdir1");
                     ct.fdir1[0] = f[0];
                     ct.fdir1[1] = f[1];
                     ct.fdir1[2] = f[2];
                 }
                 // From here to the last check nothing has been created yet, so any failure leaves
                 // both the world and the group unchanged.
                 PyGroup* g = nullptr;
                 if (!group.is_none()) {
                     if (!py::isinstance<PyGroup>(group))
                         fail("group must be a zarvo.JointGroup or None");
                     g = &group.cast<PyGroup&>();
                 }
                 dBodyID a = bodyArg(b1, true, "body1");
                 dBodyID b = bodyArg(b2, true, "body2");
                 // Verifies the world before its record is compared and its plain id is read
                 // below.
                 w.id();
                 if ((a && bodyRec(a)->world != w.rec.get()) ||
                     (b && bodyRec(b)->world != w.rec.get()))
                     fail("the joint and its bodies must be in the same world");
                 if (a && a == b) fail("a joint cannot join a body to itself");
                 dWorldID wid = w.r()->id;
                 auto r = makeRecord<JointRec>();
                 // The engine copies the contact into the joint, so passing the address of a local
                 // variable is fine.
                 r->id = dJointCreateContact(wid, g ? g->id() : nullptr, &ct);
                 r->type = dJointTypeContact;
                 r->world = w.rec.get();
                 // The same link from engine joint to record as newJoint makes.
                 dJointSetData(r->id, r.get());
                 // One owner only: the group's list, with a plain pointer noted in the world, or
                 // else the world's own list. destroy() tells the two cases apart by r->group.
                 if (g) {
                     r->group = g->rec.get();
                     g->rec->joints.push_back(r);
                     r->it = std::prev(g->rec->joints.end());
                     w.r()->grouped.insert(r.get());
                 } else {
                     w.r()->joints.push_back(r);
                     r->it = std::prev(w.r()->joints.end());
                 }
                 auto p = std::make_unique<PyContactJoint>(r);
                 // A contact without bodies stays unattached and has no effect until attach() is
                 // called.
                 if (a || b) dJointAttach(r->id, a, b);
                 return p;
             }),
             py::arg("world"), py::arg("contact"), py::arg("surface") = nullptr,
             py::arg("body1") = py::none(), py::arg("body2") = py::none(),
             py::arg("group") = py::none(), py::arg("fdir1") = py::none());

    // Parameters for the second axis use axis=2 in set_param, which the engine sees as numbers 256
    // higher.
    py::class_<PyUniversalJoint, PyJoint>(m, "UniversalJoint",
                                          "A universal joint: two perpendicular hinge axes.")
        .ZPY_JOINT_INIT(PyUniversalJoint, dJointCreateUniversal, dJointTypeUniversal)
        .ZPY_JV_RW("anchor", dJointGetUniversalAnchor, dJointSetUniversalAnchor,
                   "The anchor (world).")
        .ZPY_JV_RO("anchor2", dJointGetUniversalAnchor2, "The anchor as seen from body 2.")
        .ZPY_JAXIS_RW("axis1", dJointGetUniversalAxis1, dJointSetUniversalAxis1,
                      "The axis on body 1.")
        .ZPY_JAXIS_RW("axis2", dJointGetUniversalAxis2, dJointSetUniversalAxis2,
                      "The axis on body 2.")
        .ZPY_JR_RO("angle1", dJointGetUniversalAngle1, "Angle about axis 1.")
        .ZPY_JR_RO("angle2", dJointGetUniversalAngle2, "Angle about axis 2.")
        .ZPY_JR_RO("angle1_rate", dJointGetUniversalAngle1Rate, "Rate of angle 1.")
        .ZPY_JR_RO("angle2_rate", dJointGetUniversalAngle2Rate, "Rate of angle 2.")
        .def(
            "add_torques",
            [](PyJoint& j, double t1, double t2) {
                // Both torques are checked while the arguments are built, so if either is not
                // finite neither is applied.
                dJointAddUniversalTorques(j.id(), finiteReal(t1, "torque1"),
                                          finiteReal(t2, "torque2"));
            },
            py::arg("torque1"), py::arg("torque2"), "Applies torques about the two axes.");

    // The constructor and attach() both insist on two bodies or none for this type. For the wheel
    // axis only the rate is offered, with no angle2 property.
    py::class_<PyHinge2Joint, PyJoint>(m, "Hinge2Joint",
                                       "A hinge-2 joint (a steered, suspended wheel).")
        .ZPY_JOINT_INIT(PyHinge2Joint, dJointCreateHinge2, dJointTypeHinge2)
        .ZPY_JV_RW("anchor", dJointGetHinge2Anchor, dJointSetHinge2Anchor, "The anchor (world).")
        .ZPY_JV_RO("anchor2", dJointGetHinge2Anchor2, "The anchor as seen from body 2.")
        .ZPY_JAXIS_RW("axis1", dJointGetHinge2Axis1, dJointSetHinge2Axis1,
                      "The steering axis (body 1).")
        .ZPY_JAXIS_RW("axis2", dJointGetHinge2Axis2, dJointSetHinge2Axis2,
                      "The wheel axis (body 2).")
        .ZPY_JR_RO("angle1", dJointGetHinge2Angle1, "Steering angle.")
        .ZPY_JR_RO("angle1_rate", dJointGetHinge2Angle1Rate, "Its rate.")
        .ZPY_JR_RO("angle2_rate", dJointGetHinge2Angle2Rate, "Wheel spin rate.")
        .def(
            "add_torques",
            [](PyJoint& j, double t1, double t2) {
                dJointAddHinge2Torques(j.id(), finiteReal(t1, "torque1"),
                                       finiteReal(t2, "torque2"));
            },
            py::arg("torque1"), py::arg("torque2"), "Applies torques about the two axes.");

    // Creating or attaching the joint does not call dJointSetFixed; the pose to hold is taken only
    // when set_fixed() is called, so the bodies should be in place by then.
    py::class_<PyFixedJoint, PyJoint>(m, "FixedJoint", R"doc(
Holds two bodies (or a body and the world) in their relative pose; call
``set_fixed()`` after attaching to record it.)doc")
        .ZPY_JOINT_INIT(PyFixedJoint, dJointCreateFixed, dJointTypeFixed)
        .def(
            "set_fixed", [](PyJoint& j) { dJointSetFixed(j.id()); },
            "Records the current relative pose.");

    // Has no parameter functions, so the inherited set_param and get_param raise for it.
    py::class_<PyNullJoint, PyJoint>(m, "NullJoint", "A joint that constrains nothing.")
        .ZPY_JOINT_INIT(PyNullJoint, dJointCreateNull, dJointTypeNull);

    // Acts on rotation only and has no anchor. Its three axes correspond to axis=1 to 3 in
    // set_param but to index 0 to 2 in the methods below.
    py::class_<PyAMotorJoint, PyJoint>(m, "AMotorJoint", R"doc(
An angular motor over up to three axes. ``num_axes``; ``set_axis(i, axis,
rel)`` with rel 0 (world), 1 (body 1) or 2 (body 2); ``mode`` is
zarvo.AMOTOR_USER or zarvo.AMOTOR_EULER.)doc")
        .ZPY_JOINT_INIT(PyAMotorJoint, dJointCreateAMotor, dJointTypeAMotor)
        .def_property(
            "num_axes", [](PyJoint& j) { return dJointGetAMotorNumAxes(j.id()); },
            [](PyJoint& j, int n) {
                dJointID id = j.id();
                // Checked here because the number selects how many of the three axis slots the
                // engine uses; 0 is allowed and leaves the motor without axes.
                if (n < 0 || n > 3) fail("num_axes must be between 0 and 3");
                dJointSetAMotorNumAxes(id, n);
            },
            "Number of axes (0 to 3).")
        .def_property(
            "mode", [](PyJoint& j) { return dJointGetAMotorMode(j.id()); },
            [](PyJoint& j, int mode) {
                dJointID id = j.id();
                // Any other integer is refused before it reaches the engine, so mode only ever
                // takes the two values exported as constants.
                if (mode != dAMotorUser && mode != dAMotorEuler)
                    fail("mode must be AMOTOR_USER or AMOTOR_EULER");
                dJointSetAMotorMode(id, mode);
            },
            "AMOTOR_USER (axes and angles set by the host) or AMOTOR_EULER.")
        .def(
            "set_axis",
            [](PyJoint& j, int i, py::object axis, int rel) {
                dJointID id = j.id();
                // Used for its check only; the index is passed on separately below.
                axisIndex(i, 3);
                if (rel < 0 || rel > 2) fail("rel must be 0 (world), 1 (body 1) or 2 (body 2)");
                Vec3 a = axis3(axis, "axis");
                // The engine takes the index first and the reference frame second, while the
                // Python method takes index, axis and then rel.
                dJointSetAMotorAxis(id, i, rel, a[0], a[1], a[2]);
            },
            py::arg("index"), py::arg("axis"), py::arg("rel") = 0, "Sets axis `index` (0 to 2).")
        .def(
            "get_axis",
            [](PyJoint& j, int i) {
                dJointID id = j.id();
                // Must pass before the engine call, which writes r only for a valid axis slot.
                axisIndex(i, 3);
                dVector3 r;
                dJointGetAMotorAxis(id, i, r);
                return array3(r);
            },
            py::arg("index"), "Axis `index` in world coordinates.")
        .def(
            "get_axis_rel",
            [](PyJoint& j, int i) {
                dJointID id = j.id();
                // The checked index is passed straight through, so an index of 3 raises before the
                // engine is asked.
                return dJointGetAMotorAxisRel(id, axisIndex(i, 3));
            },
            py::arg("index"), "What axis `index` is relative to (0 world, 1 body 1, 2 body 2).")
        .def(
            "set_angle",
            [](PyJoint& j, int i, double a) {
                dJointID id = j.id();
                // In user mode the engine has no way of its own to know the angle, so the caller
                // has to refresh it as the bodies turn if stops are to work.
                dJointSetAMotorAngle(id, axisIndex(i, 3), finiteReal(a, "angle"));
            },
            py::arg("index"), py::arg("angle"),
            "Tells a user-mode motor the angle about axis `index`.")
        .def(
            "get_angle",
            [](PyJoint& j, int i) {
                dJointID id = j.id();
                return double(dJointGetAMotorAngle(id, axisIndex(i, 3)));
            },
            py::arg("index"), "The angle about axis `index`.")
        .ZPY_JR_RO("angle_rate", dJointGetAMotorAngleRate, "The engine's angle rate of the motor.")
        .def(
            "add_torques",
            [](PyJoint& j, double t1, double t2, double t3) {
                // The last two torques default to 0, so a motor with one axis needs only the first
                // argument.
                dJointAddAMotorTorques(j.id(), finiteReal(t1, "torque1"), finiteReal(t2, "torque2"),
                                       finiteReal(t3, "torque3"));
            },
            py::arg("torque1"), py::arg("torque2") = 0.0, py::arg("torque3") = 0.0,
            "Applies torques about the axes.");

    // Acts on linear motion and, unlike the angular motor, has neither a mode nor angles to set:
    // just the number of axes and their directions.
    py::class_<PyLMotorJoint, PyJoint>(m, "LMotorJoint", "A linear motor over up to three axes.")
        .ZPY_JOINT_INIT(PyLMotorJoint, dJointCreateLMotor, dJointTypeLMotor)
        .def_property(
            "num_axes", [](PyJoint& j) { return dJointGetLMotorNumAxes(j.id()); },
            [](PyJoint& j, int n) {
                dJointID id = j.id();
                if (n < 0 || n > 3) fail("num_axes must be between 0 and 3");
                dJointSetLMotorNumAxes(id, n);
            },
            "Number of axes (0 to 3).")
        .def(
            "set_axis",
            [](PyJoint& j, int i, py::object axis, int rel) {
                dJointID id = j.id();
                axisIndex(i, 3);
                // 0, 1 and 2 name the frame the axis is fixed to, so an axis given with rel=1
                // turns along with body 1.
                if (rel < 0 || rel > 2) fail("rel must be 0 (world), 1 (body 1) or 2 (body 2)");
                Vec3 a = axis3(axis, "axis");
                dJointSetLMotorAxis(id, i, rel, a[0], a[1], a[2]);
            },
            py::arg("index"), py::arg("axis"), py::arg("rel") = 0, "Sets axis `index` (0 to 2).")
        .def(
            "get_axis",
            [](PyJoint& j, int i) {
                dJointID id = j.id();
                axisIndex(i, 3);
                dVector3 r;
                // Fills the first three elements of r, which array3 then turns into the Python
                // result.
                dJointGetLMotorAxis(id, i, r);
                return array3(r);
            },
            py::arg("index"), "Axis `index` in world coordinates.");

    // paramFns has no entry for this type, so the inherited set_param and get_param raise, and the
    // three setters below take their place. There are no matching getters.
    py::class_<PyPlane2DJoint, PyJoint>(m, "Plane2DJoint", R"doc(
Keeps a body in the z = 0 plane, turning about z only. Its motors and limits
are set per direction: ``set_x_param``, ``set_y_param``, ``set_angle_param``.)doc")
        .ZPY_JOINT_INIT(PyPlane2DJoint, dJointCreatePlane2D, dJointTypePlane2D)
        .def(
            "set_x_param",
            [](PyJoint& j, py::object p, double v) {
                dJointID id = j.id();
                // Axis 1 adds no group offset: each direction has its own engine function, so the
                // direction is chosen by the method and not by the number. "vel" therefore arrives
                // as 2 here and in the two setters below.
                dJointSetPlane2DXParam(id, paramNumber(p, 1), v);
            },
            py::arg("param"), py::arg("value"))
        .def(
            "set_y_param",
            [](PyJoint& j, py::object p, double v) {
                dJointID id = j.id();
                dJointSetPlane2DYParam(id, paramNumber(p, 1), v);
            },
            py::arg("param"), py::arg("value"))
        .def(
            "set_angle_param",
            [](PyJoint& j, py::object p, double v) {
                dJointID id = j.id();
                dJointSetPlane2DAngleParam(id, paramNumber(p, 1), v);
            },
            py::arg("param"), py::arg("value"));

    // Combines a position along axis1 with an angle about axis2, so the plain names position and
    // angle are unambiguous here.
    py::class_<PyPRJoint, PyJoint>(m, "PRJoint",
                                   "A prismatic-rotoide joint: a slider followed by a hinge.")
        .ZPY_JOINT_INIT(PyPRJoint, dJointCreatePR, dJointTypePR)
        .ZPY_JV_RW("anchor", dJointGetPRAnchor, dJointSetPRAnchor, "The anchor (world).")
        .ZPY_JAXIS_RW("axis1", dJointGetPRAxis1, dJointSetPRAxis1, "The prismatic axis.")
        .ZPY_JAXIS_RW("axis2", dJointGetPRAxis2, dJointSetPRAxis2, "The rotoide axis.")
        .ZPY_JR_RO("position", dJointGetPRPosition, "Position along the prismatic axis.")
        .ZPY_JR_RO("position_rate", dJointGetPRPositionRate, "Its rate.")
        .ZPY_JR_RO("angle", dJointGetPRAngle, "Angle about the rotoide axis.")
        .ZPY_JR_RO("angle_rate", dJointGetPRAngleRate, "Its rate.")
        .ZPY_JADD1("add_torque", dJointAddPRTorque, "torque",
                   "Applies a torque about the rotoide axis.");

    // With two angles and one position the angles are numbered. The prismatic axis can be set
    // under two names, axis3 and axis_p, each going through its own pair of engine functions.
    py::class_<PyPUJoint, PyJoint>(m, "PUJoint", "A prismatic-universal joint.")
        .ZPY_JOINT_INIT(PyPUJoint, dJointCreatePU, dJointTypePU)
        .ZPY_JV_RW("anchor", dJointGetPUAnchor, dJointSetPUAnchor, "The anchor (world).")
        .ZPY_JAXIS_RW("axis1", dJointGetPUAxis1, dJointSetPUAxis1, "First universal axis.")
        .ZPY_JAXIS_RW("axis2", dJointGetPUAxis2, dJointSetPUAxis2, "Second universal axis.")
        .ZPY_JAXIS_RW("axis3", dJointGetPUAxis3, dJointSetPUAxis3, "The prismatic axis.")
        .ZPY_JAXIS_RW("axis_p", dJointGetPUAxisP, dJointSetPUAxisP,
                      "The prismatic axis (same as axis3).")
        .ZPY_JR_RO("angle1", dJointGetPUAngle1, "Angle about axis 1.")
        .ZPY_JR_RO("angle2", dJointGetPUAngle2, "Angle about axis 2.")
        .ZPY_JR_RO("angle1_rate", dJointGetPUAngle1Rate, "Rate of angle 1.")
        .ZPY_JR_RO("angle2_rate", dJointGetPUAngle2Rate, "Rate of angle 2.")
        .ZPY_JR_RO("position", dJointGetPUPosition, "Position along the prismatic axis.")
        .ZPY_JR_RO("position_rate", dJointGetPUPositionRate, "Its rate.");

    // One axis serves both motions, which is why position and angle come with a single axis
    // property.
    py::class_<PyPistonJoint, PyJoint>(m, "PistonJoint",
                                       "A piston: slides along and turns about one axis.")
        .ZPY_JOINT_INIT(PyPistonJoint, dJointCreatePiston, dJointTypePiston)
        .ZPY_JV_RW("anchor", dJointGetPistonAnchor, dJointSetPistonAnchor, "The anchor (world).")
        .ZPY_JV_RO("anchor2", dJointGetPistonAnchor2, "The anchor as seen from body 2.")
        .ZPY_JAXIS_RW("axis", dJointGetPistonAxis, dJointSetPistonAxis, "The piston axis (world).")
        .def_property_readonly(
            "position",
            [](PyJoint& j) {
                // Written out instead of using ZPY_JR_RO because the messages have to be flushed
                // between reading the value and returning it.
                const double p = dJointGetPistonPosition(j.id());
                flushMessages(); // the engine warns when the joint has no body
                return p;
            },
            "Position along the axis.")
        .ZPY_JR_RO("position_rate", dJointGetPistonPositionRate, "Its rate.")
        .ZPY_JR_RO("angle", dJointGetPistonAngle, "Angle about the axis.")
        .ZPY_JR_RO("angle_rate", dJointGetPistonAngleRate, "Its rate.")
        .ZPY_JADD1("add_force", dJointAddPistonForce, "force", "Applies a force along the axis.");

    // Constants.
#define ZPY_TYPE_CONST(Name, type) m.attr("JOINT_" #Name) = int(type);
    // The name is pasted as it stands in the list, giving mixed-case constants such as JOINT_Hinge
    // and JOINT_AMotor. Their values are the numbers that the type property returns.
    ZPY_JOINT_TYPES(ZPY_TYPE_CONST)
    for (int i = 0; i < dParamsInGroup; ++i) {
        // Works on a copy, since the table entry is constant and is still needed in lower case for
        // lookups.
        std::string n = kParamNames[i];
        for (auto& ch : n)
            ch = char(std::toupper(ch));
        // The value is the table position, so PARAM_LO_STOP is 0 and PARAM_FMAX is 3. These are
        // first-axis numbers; paramNumber adds the offset for the axis argument.
        m.attr(("PARAM_" + n).c_str()) = i;
    }
    // Kept in the order of kParamNames, so that PARAM_NAMES[i] is the name belonging to number i.
    m.attr("PARAM_NAMES") =
        py::make_tuple("lo_stop", "hi_stop", "vel", "fmax", "fudge_factor", "bounce", "cfm",
                       "stop_erp", "stop_cfm", "suspension_erp", "suspension_cfm", "erp");
    // The same two values the mode setter of AMotorJoint accepts.
    m.attr("AMOTOR_USER") = int(dAMotorUser);
    m.attr("AMOTOR_EULER") = int(dAMotorEuler);
}

} // namespace zpy
