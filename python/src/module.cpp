// The extension module zarvo._zarvo: the library's set-up, its errors and
// messages, and small helpers; the classes come from the other sources.
#include <cmath>

#include "common.h"

namespace zpy {
namespace {

// Reads four numbers through vec4 and refuses (0, 0, 0, 0), which has no direction and so stands
// for no rotation. rotation_from_quaternion needs this, since it divides by the length of what
// comes back.
Vec4 quatArg(py::handle o) {
    Vec4 q = vec4(o, "quaternion");
    if (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0) fail("quaternion must not be zero");
    return q;
}

} // namespace
} // namespace zpy

PYBIND11_MODULE(_zarvo, m) {
    using namespace zpy;
    m.doc() = "The compiled core of the zarvo package; import zarvo instead.";
    m.attr("__version__") = ZARVO_PYTHON_VERSION;

    // The engine is started before anything else here uses it, and the handlers follow at once, so
    // that an error report from any later engine call becomes a zarvo.Error.
    dInitZARVO();
    installHandlers();

    // Registering the type also installs its translation: an Error thrown by fail or by
    // fatalHandler surfaces in Python as this class, which can be caught as RuntimeError too.
    auto& error = py::register_exception<Error>(m, "Error", PyExc_RuntimeError);
    error.doc() = "Raised for bad arguments, destroyed objects and the engine's error reports.";
    // g_engineWarning keeps this new reference while the process runs; flushMessages needs it to
    // issue warnings and drops the messages while it is null.
    g_engineWarning = PyErr_NewExceptionWithDoc(
        "zarvo.EngineWarning", "A non-fatal message of the engine.", PyExc_RuntimeWarning, nullptr);
    m.attr("EngineWarning") = py::handle(g_engineWarning);

    m.def("_live_records", &liveRecords,
          "How many engine objects and data of the module are alive (for tests).");
    m.def("_shutdown", &shutdownLibrary, "Closes the library once its last object is gone.");
    m.def(
        "set_message_mode",
        [](const std::string& mode) {
            // The numbers are the ones messageHandler and flushMessages test: 1 queues, 2 prints,
            // 0 does neither. Messages still queued when the mode leaves "warn" are thrown away by
            // the next flush.
            if (mode == "quiet")
                g_messageMode = 0;
            else if (mode == "warn")
                g_messageMode = 1;
            else if (mode == "stderr")
                g_messageMode = 2;
            else
                fail("mode must be \"warn\", \"quiet\" or \"stderr\"");
        },
        py::arg("mode"), R"doc(
What becomes of the engine's non-fatal messages: "warn" (the default) issues
each as a zarvo.EngineWarning once the call that caused it returns,
"quiet" drops them, "stderr" prints them at once.)doc");
    m.def("flush_messages", &flushMessages, "Issues pending engine messages as warnings now.");
    m.def(
        "configuration", []() { return std::string(dGetConfiguration()); },
        "The library's configuration string.");
    m.def(
        "get_random_seed", []() { return dRandGetSeed(); },
        "The seed of the library's random generator (the iterative steppers use it).");
    m.def(
        "set_random_seed", [](unsigned long s) { dRandSetSeed(s); }, py::arg("seed"),
        "Seeds the library's random generator: equal seeds give equal runs.");

    m.def(
        "rotation_from_axis_angle",
        [](py::object axis, double angle) {
            Vec3 a = axis3(axis, "axis");
            // dMatrix3 holds four reals per row, so the result leaves through arrayMatrix3, which
            // skips the fourth of each.
            dMatrix3 R;
            dRFromAxisAndAngle(R, a[0], a[1], a[2], finiteReal(angle, "angle"));
            return arrayMatrix3(R);
        },
        py::arg("axis"), py::arg("angle"), "The 3x3 rotation by `angle` radians about `axis`.");
    m.def(
        "quaternion_from_axis_angle",
        [](py::object axis, double angle) {
            Vec3 a = axis3(axis, "axis");
            dQuaternion q;
            dQFromAxisAndAngle(q, a[0], a[1], a[2], finiteReal(angle, "angle"));
            return array4(q);
        },
        py::arg("axis"), py::arg("angle"), "The quaternion (w, x, y, z) of that rotation.");
    m.def(
        "rotation_from_quaternion",
        [](py::object q) {
            Vec4 v = quatArg(q);
            // Scales to length 1 before dRfromQ sees the value: (2, 0, 0, 0) has n = 2 and becomes
            // (1, 0, 0, 0), the identity. v is a local copy, so the caller's array stays as it
            // was.
            const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
            for (double& x : v)
                x /= n;
            dMatrix3 R;
            dRfromQ(R, v.data());
            return arrayMatrix3(R);
        },
        py::arg("quaternion"), "The rotation matrix of a quaternion (normalized first).");
    m.def(
        "quaternion_from_rotation",
        [](py::object R) {
            // The caller has to pass a true rotation: matrix3 checks the shape and that the values
            // are finite, not that the rows are orthonormal.
            dMatrix3 m3;
            matrix3(R, "rotation", m3);
            dQuaternion q;
            dQfromR(q, m3);
            return array4(q);
        },
        py::arg("rotation"), "The quaternion of a rotation matrix.");

    // In this order, so that each part's signatures name the classes of the
    // parts before it.
    defineWorld(m);
    defineGeoms(m);
    defineJoints(m);

    // The casts give plain Python integers, which can be joined with | and passed as the mode
    // argument of ContactParams.
    m.attr("CONTACT_MU2") = int(dContactMu2);
    m.attr("CONTACT_FDIR1") = int(dContactFDir1);
    m.attr("CONTACT_BOUNCE") = int(dContactBounce);
    m.attr("CONTACT_SOFT_ERP") = int(dContactSoftERP);
    m.attr("CONTACT_SOFT_CFM") = int(dContactSoftCFM);
    m.attr("CONTACT_MOTION1") = int(dContactMotion1);
    m.attr("CONTACT_MOTION2") = int(dContactMotion2);
    m.attr("CONTACT_MOTION_N") = int(dContactMotionN);
    m.attr("CONTACT_SLIP1") = int(dContactSlip1);
    m.attr("CONTACT_SLIP2") = int(dContactSlip2);
    m.attr("CONTACT_APPROX1") = int(dContactApprox1);
    m.attr("CONTACT_APPROX1_1") = int(dContactApprox1_1);
    m.attr("CONTACT_APPROX1_2") = int(dContactApprox1_2);
}
