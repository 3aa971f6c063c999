// Runs a benchmark scene frame by frame with the scene's own host code, and
// prints the median time of each stage of a frame over the measured frames:
// the collision pass (dSpaceCollide with the near callback: dCollide,
// dJointCreateContact, dJointAttach), the world step and dJointGroupEmpty.
//
//   zarvo_scene_profile [pile|pyramid|chain] [--warm N] [--steps N]
//                       [--iterations N] [--warm-start R] [--ground plane|box]
//                       [--direct]
//
// --warm N frames run first, unmeasured (default 300: the pile has landed);
// --steps N frames are measured (default 300); --warm-start R sets the
// iterative stepper's warm start ratio (default 0: none). For instruction counts of the
// measured frames only (a few are enough: --steps 10), run it under callgrind:
//   valgrind --tool=callgrind --toggle-collect='*measuredFrames*' zarvo_scene_profile pile
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <zarvo/zarvo.h>

#include "scenes.h"

namespace {

using zscene::kMaxContacts;

// The scene's handles, read through member pointers named in a derived
// class, which protected access allows.
struct SceneAccess : zscene::Scene {
    static dWorldID world(const zscene::Scene& s) { return s.*(&SceneAccess::world_); }
    static dSpaceID space(const zscene::Scene& s) { return s.*(&SceneAccess::space_); }
    static dJointGroupID group(const zscene::Scene& s) { return s.*(&SceneAccess::contacts_); }
};

struct Frame {
    dWorldID world;
    dSpaceID space;
    dJointGroupID group;
    bool direct;
};

// The scene's near callback.
void nearCallback(void* data, dGeomID o1, dGeomID o2) {
    const Frame* f = static_cast<const Frame*>(data);
    dBodyID b1 = dGeomGetBody(o1);
    dBodyID b2 = dGeomGetBody(o2);
    if (!b1 && !b2) return;
    dContact contact[kMaxContacts];
    const int n = dCollide(o1, o2, kMaxContacts, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
        zscene::sceneSurface(contact[i]);
        dJointID j = dJointCreateContact(f->world, f->group, &contact[i]);
        dJointAttach(j, b1, b2);
    }
}

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Times {
    std::vector<double> collide, step, empty, frame;
};

// Kept out of line so that callgrind can count these frames alone.
__attribute__((noinline)) void measuredFrames(const Frame& f, int steps, Times& t) {
    for (int i = 0; i < steps; ++i) {
        const Clock::time_point t0 = Clock::now();
        dSpaceCollide(f.space, const_cast<Frame*>(&f), &nearCallback);
        const Clock::time_point t1 = Clock::now();
        if (f.direct)
            dWorldStep(f.world, zscene::Scene::kStep);
        else
            dWorldQuickStep(f.world, zscene::Scene::kStep);
        const Clock::time_point t2 = Clock::now();
        dJointGroupEmpty(f.group);
        const Clock::time_point t3 = Clock::now();
        t.collide.push_back(ms(t0, t1));
        t.step.push_back(ms(t1, t2));
        t.empty.push_back(ms(t2, t3));
        t.frame.push_back(ms(t0, t3));
    }
}

bool parseInt(const char* s, int* out) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!s[0] || *end || v < 0 || v > 100000000) return false;
    *out = int(v);
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: zarvo_scene_profile [pile|pyramid|chain] [--warm N] [--steps N]\n"
                 "                           [--iterations N] [--warm-start R]\n"
                 "                           [--ground plane|box] [--direct]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string name = "pile";
    int warm = 300, steps = 300;
    zscene::Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--warm" && hasValue) {
            if (!parseInt(argv[++i], &warm)) return usage();
        } else if (a == "--steps" && hasValue) {
            if (!parseInt(argv[++i], &steps)) return usage();
        } else if (a == "--iterations" && hasValue) {
            if (!parseInt(argv[++i], &opt.iterations)) return usage();
        } else if (a == "--warm-start" && hasValue) {
            char* end = nullptr;
            opt.warmStart = std::strtod(argv[++i], &end);
            if (!*argv[i] || *end || !(opt.warmStart >= 0 && opt.warmStart <= 1)) return usage();
        } else if (a == "--ground" && hasValue) {
            const std::string g = argv[++i];
            if (g == "plane")
                opt.ground = zscene::Ground::Plane;
            else if (g == "box")
                opt.ground = zscene::Ground::Box;
            else
                return usage();
        } else if (a == "--direct") {
            opt.stepper = zscene::Stepper::Direct;
        } else if (a == "pile" || a == "pyramid" || a == "chain") {
            name = a;
        } else {
            return usage();
        }
    }

    dInitZARVO();
    dRandSetSeed(0);
    std::unique_ptr<zscene::Scene> scene(zscene::makeScene(name, opt));
    for (int i = 0; i < warm; ++i)
        scene->step();
    const Frame f{SceneAccess::world(*scene), SceneAccess::space(*scene),
                  SceneAccess::group(*scene), opt.stepper == zscene::Stepper::Direct};
    Times t;
    measuredFrames(f, steps, t);
    std::printf("%s: %d warm-up frames, %d measured; median ms: collide %.3f, step %.3f, "
                "group empty %.3f, frame %.3f\n",
                name.c_str(), warm, steps, median(t.collide), median(t.step), median(t.empty),
                median(t.frame));
    scene.reset();
    dCloseZARVO();
    return 0;
}
