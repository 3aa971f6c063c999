// A host program: a heap of boxes and spheres dropped onto the plane y = 0,
// inside a pen of four walls.
// Each frame it collides the geoms in a hash space, turns every contact into
// a contact joint in a joint group, steps the world and empties the group.
// It prints a progress line every simulated second and a summary at the end,
// and exits with 1 if anything went wrong (a NaN, a body below the floor),
// 2 on a usage error.
//
//   zarvo_demo [--bodies N] [--steps N] [--direct] [--iterations N] [--warm-start R]
//              [--no-sleep] [--quiet] [--record FILE]
//
// The iterative stepper is the default (it handles hundreds of touching
// bodies in linear time); --direct solves every island exactly instead. The
// demo shows the iterative stepper at its best: with warm starting on (each
// step's sweeps start from the last step's forces) at 10 sweeps per step;
// --warm-start 0 is the plain stepper (then --iterations 20 is its default).
// Resting bodies go to sleep (auto-disable) unless --no-sleep is given.
// --record FILE writes a replay of every frame (with its contacts and step
// time) for the browser viewer: scripts/view FILE.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <zarvo/zarvo.h>

#include "options.h"

namespace {

struct Settings {
    int bodies = 400;
    int steps = 600;
    int iterations = 10;
    double warmStart = 1;
    bool iterationsGiven = false;
    bool direct = false;
    bool sleep = true;
    bool quiet = false;
    const char* record = nullptr;
};

struct Demo {
    dWorldID world;
    dSpaceID space;
    dJointGroupID contacts;
    std::vector<dBodyID> bodies;
    int stepContacts = 0;
    dRecorderID recorder = nullptr;
};

constexpr int kMaxContacts = 4;
constexpr dReal kStep = dReal(1) / dReal(60);
constexpr dReal kBoxSide = dReal(0.4);
constexpr dReal kRadius = dReal(0.2);
// A body slower than this counts as resting (m/s, rad/s).
constexpr dReal kRestSpeed = dReal(0.05);
constexpr dReal kRestSpin = dReal(0.2);

void nearCallback(void* data, dGeomID o1, dGeomID o2) {
    Demo* d = static_cast<Demo*>(data);
    dBodyID b1 = dGeomGetBody(o1);
    dBodyID b2 = dGeomGetBody(o2);
    if (!b1 && !b2) return;
    dContact c[kMaxContacts];
    const int n = dCollide(o1, o2, kMaxContacts, &c[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
        c[i].surface = dSurfaceParameters{};
        c[i].surface.mode = dContactApprox1;
        c[i].surface.mu = dReal(0.6);
        dJointAttach(dJointCreateContact(d->world, d->contacts, &c[i]), b1, b2);
    }
    if (d->recorder) dRecorderAddContacts(d->recorder, &c[0].geom, n, sizeof(dContact));
    d->stepContacts += n;
}

// A value in [-1, 1] from the library's generator, so runs repeat.
dReal jitter() {
    return dReal(2) * dRandReal() - dReal(1);
}

void build(Demo& d, const Settings& s) {
    d.world = dWorldCreate();
    dWorldSetGravity(d.world, 0, dReal(-9.81), 0);
    dWorldSetQuickStepNumIterations(d.world, s.iterations);
    dWorldSetQuickStepWarmStart(d.world, dReal(s.warmStart));
    // A little rolling resistance, or spheres on a flat floor roll forever.
    dWorldSetAngularDamping(d.world, dReal(0.01));
    // Bodies that stay slow for half a second go to sleep and cost nothing
    // until something hits them.
    if (s.sleep) {
        dWorldSetAutoDisableFlag(d.world, 1);
        dWorldSetAutoDisableAverageSamplesCount(d.world, 10);
        dWorldSetAutoDisableLinearThreshold(d.world, dReal(0.05));
        dWorldSetAutoDisableAngularThreshold(d.world, dReal(0.1));
        dWorldSetAutoDisableTime(d.world, dReal(0.5));
    }
    d.space = dHashSpaceCreate(nullptr);
    d.contacts = dJointGroupCreate(0);
    dCreatePlane(d.space, 0, 1, 0, 0);

    // Layers of a square grid, every other body a sphere, each slightly
    // shifted and turned so that the heap collapses untidily.
    const int perSide = std::max(1, int(std::ceil(std::sqrt(s.bodies / 4.0))));
    const dReal spacing = dReal(0.7);

    // A pen of four static walls (geoms without bodies) keeps what rolls off
    // the heap from rolling away for ever.
    const dReal half = spacing * perSide / 2 + 1;
    const dReal wall = dReal(0.2), height = 1;
    for (int i = 0; i < 4; ++i) {
        const bool alongX = i < 2;
        const dReal sign = (i % 2) ? 1 : -1;
        const dReal len = 2 * half + 2 * wall;
        dGeomID g = alongX ? dCreateBox(d.space, len, height, wall)
                           : dCreateBox(d.space, wall, height, len);
        const dReal off = sign * (half + wall / 2);
        dGeomSetPosition(g, alongX ? 0 : off, height / 2, alongX ? off : 0);
    }
    for (int i = 0; i < s.bodies; ++i) {
        const int layer = i / (perSide * perSide);
        const int cell = i % (perSide * perSide);
        const dReal x = spacing * (cell % perSide - dReal(perSide - 1) / 2) + dReal(0.1) * jitter();
        const dReal z = spacing * (cell / perSide - dReal(perSide - 1) / 2) + dReal(0.1) * jitter();
        const dReal y = dReal(0.5) + spacing * layer;

        dBodyID b = dBodyCreate(d.world);
        dBodySetPosition(b, x, y, z);
        dMass m;
        dGeomID g;
        if (i % 2 == 0) {
            dMassSetBox(&m, 500, kBoxSide, kBoxSide, kBoxSide);
            g = dCreateBox(d.space, kBoxSide, kBoxSide, kBoxSide);
            dMatrix3 R;
            dRFromAxisAndAngle(R, jitter(), jitter(), jitter() + dReal(0.01), dReal(3) * jitter());
            dBodySetRotation(b, R);
        } else {
            dMassSetSphere(&m, 500, kRadius);
            g = dCreateSphere(d.space, kRadius);
        }
        dBodySetMass(b, &m);
        dGeomSetBody(g, b);
        d.bodies.push_back(b);
    }
}

bool finite3(const dReal* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

dReal length3(const dReal* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

struct State {
    bool finite = true;
    dReal minY = HUGE_VAL; // lowest centre
    dReal maxSpeed = 0;    // largest linear speed
    dReal maxSpin = 0;     // largest angular speed
    int asleep = 0;        // bodies auto-disabled
    int resting = 0;       // bodies asleep or slower than kRestSpeed and kRestSpin
};

State inspect(const Demo& d) {
    State st;
    for (dBodyID b : d.bodies) {
        const dReal* p = dBodyGetPosition(b);
        const dReal* v = dBodyGetLinearVel(b);
        const dReal* w = dBodyGetAngularVel(b);
        if (!finite3(p) || !finite3(v) || !finite3(w)) st.finite = false;
        if (!dBodyIsEnabled(b)) st.asleep++;
        st.minY = std::min(st.minY, p[1]);
        st.maxSpeed = std::max(st.maxSpeed, length3(v));
        st.maxSpin = std::max(st.maxSpin, length3(w));
        if (!dBodyIsEnabled(b) || (length3(v) < kRestSpeed && length3(w) < kRestSpin)) st.resting++;
    }
    return st;
}

int usage() {
    std::fprintf(stderr, "usage: zarvo_demo [--bodies N] [--steps N] [--direct] [--iterations N] "
                         "[--warm-start R] [--no-sleep] [--quiet] [--record FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--bodies" && hasValue) {
            if (!examples::parseInt(argv[++i], 1, &s.bodies)) return usage();
        } else if (a == "--steps" && hasValue) {
            if (!examples::parseInt(argv[++i], 1, &s.steps)) return usage();
        } else if (a == "--iterations" && hasValue) {
            if (!examples::parseInt(argv[++i], 0, &s.iterations)) return usage();
            s.iterationsGiven = true;
        } else if (a == "--warm-start" && hasValue) {
            if (!examples::parseShare(argv[++i], &s.warmStart)) return usage();
        } else if (a == "--direct") {
            s.direct = true;
        } else if (a == "--no-sleep") {
            s.sleep = false;
        } else if (a == "--quiet") {
            s.quiet = true;
        } else if (a == "--record" && hasValue) {
            s.record = argv[++i];
        } else {
            return usage();
        }
    }

    // The plain stepper needs more sweeps than a warm-started one.
    if (s.warmStart == 0 && !s.iterationsGiven) s.iterations = 20;

    dInitZARVO();
    dRandSetSeed(1);
    Demo d;
    build(d, s);
    if (s.record) {
        d.recorder = dRecorderOpen(s.record);
        if (!d.recorder) {
            std::fprintf(stderr, "zarvo_demo: cannot record to %s\n", s.record);
            return 1;
        }
    }
    bool recordFailed = false;
    std::printf("zarvo demo: %d bodies (boxes and spheres) onto a plane, %d steps of %.4f s, %s "
                "stepper\n",
                s.bodies, s.steps, double(kStep), s.direct ? "direct" : "iterative");
    if (!s.direct) {
        if (s.warmStart > 0)
            std::printf("  %d sweeps per step, warm started (each step starts from %g of the last "
                        "step's forces; --warm-start 0 for the plain stepper)\n",
                        s.iterations, s.warmStart);
        else
            std::printf("  %d sweeps per step from zero, without warm starting\n", s.iterations);
    }

    std::vector<double> ms;
    ms.reserve(std::size_t(s.steps));
    long totalContacts = 0;
    int maxContacts = 0;
    bool broken = false;
    const int reportEvery = 60;
    for (int step = 1; step <= s.steps; ++step) {
        const auto t0 = std::chrono::steady_clock::now();
        d.stepContacts = 0;
        dSpaceCollide(d.space, &d, nearCallback);
        if (s.direct)
            dWorldStep(d.world, kStep);
        else
            dWorldQuickStep(d.world, kStep);
        dJointGroupEmpty(d.contacts);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (d.recorder && dRecorderWriteFrame(d.recorder, d.world, d.space, step * kStep,
                                              ms.back() / 1000) != dRecorderOk) {
            // The message said why; the run goes on unrecorded.
            recordFailed = true;
            dRecorderClose(d.recorder);
            d.recorder = nullptr;
        }
        totalContacts += d.stepContacts;
        maxContacts = std::max(maxContacts, d.stepContacts);

        const State st = inspect(d);
        if (!st.finite || st.minY < 0) broken = true;
        if (!s.quiet && (step % reportEvery == 0 || step == s.steps || broken)) {
            std::printf("  step %5d  t %6.2f s  contacts %5d  %7.3f ms/step  asleep %4d  lowest "
                        "centre %.3f  fastest %.3f m/s\n",
                        step, step * double(kStep), d.stepContacts, ms.back(), st.asleep,
                        double(st.minY), double(st.maxSpeed));
            std::fflush(stdout);
        }
        if (broken) break;
    }

    const State st = inspect(d);
    std::vector<double> sorted(ms);
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    double total = 0;
    for (double v : ms)
        total += v;
    const double mean = ms.empty() ? 0 : total / double(ms.size());

    std::printf("summary: %zu bodies, %zu steps, contacts per step %.1f (largest %d), %.3f ms per "
                "step (median; mean %.3f)\n",
                d.bodies.size(), ms.size(), ms.empty() ? 0.0 : double(totalContacts) / ms.size(),
                maxContacts, median, mean);
    std::printf("         %s: %d of %zu bodies at rest (%d asleep); fastest body %.4f m/s, fastest "
                "spin %.4f rad/s; lowest centre %.4f m\n",
                st.resting == int(d.bodies.size()) ? "everything came to rest"
                                                   : "not everything came to rest",
                st.resting, d.bodies.size(), st.asleep, double(st.maxSpeed), double(st.maxSpin),
                double(st.minY));
    if (!st.finite)
        std::printf("FAILED: a pose or velocity is not finite\n");
    else if (st.minY < 0)
        std::printf("FAILED: a body fell below the floor\n");

    if (d.recorder) {
        recordFailed = dRecorderClose(d.recorder) != dRecorderOk || recordFailed;
        if (!recordFailed) std::printf("recorded %zu frames to %s\n", ms.size(), s.record);
    }
    if (recordFailed) std::printf("FAILED: the recording %s is incomplete\n", s.record);

    dJointGroupDestroy(d.contacts);
    dSpaceDestroy(d.space);
    dWorldDestroy(d.world);
    dCloseZARVO();
    return broken || recordFailed ? 1 : 0;
}
