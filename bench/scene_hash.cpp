// Prints a hash of every body's position, rotation and velocities after N
// steps of each benchmark scene, for both steppers, and for the iterative
// stepper warm started (ratio 1, 10 iterations) as well. Changes meant to
// make the engine faster without changing its arithmetic must leave every
// line of this output unchanged.
//
//   zarvo_scene_hash [--steps N] [--ground plane|box]
//
// The ground is the plane unless --ground box asks for the static box. The
// values this prints at the default 300 steps on the plane, recorded with
// every change that is meant to alter results (say why in that change):
//   pile     iterative 300 steps: 683f179304158e85
//   pile     direct    300 steps: 1d4bcfdf585c74e2
//   pyramid  iterative 300 steps: 0f9547b75d434c2a
//   pyramid  direct    300 steps: 6de02f584d10b4a6
//   chain    iterative 300 steps: 76085d6d073fad40
//   chain    direct    300 steps: 4e3c6838b493cc99
//   pile     iterative warm start 1, 10 iterations, 300 steps: 239a61e63cd43637
//   pyramid  iterative warm start 1, 10 iterations, 300 steps: fb365482f8a7926c
//   chain    iterative warm start 1, 10 iterations, 300 steps: df8e027a2f0cb3fe
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <zarvo/zarvo.h>

#include "scenes.h"

namespace {

// Reads the scene's bodies through a member pointer named in a derived
// class, which protected access allows.
struct BodyAccess : zscene::Scene {
    static const std::vector<dBodyID>& bodies(const zscene::Scene& s) {
        return s.*(&BodyAccess::bodies_);
    }
};

// FNV-1a over the bytes of the doubles: any change of any bit shows.
struct Fnv {
    std::uint64_t h = 1469598103934665603ull;
    void add(const dReal* v, int n) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(v);
        for (std::size_t i = 0; i < sizeof(dReal) * std::size_t(n); ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    int steps = 300;
    zscene::Ground ground = zscene::Ground::Plane;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--steps") && i + 1 < argc) {
            steps = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--ground") && i + 1 < argc &&
                   (!std::strcmp(argv[i + 1], "plane") || !std::strcmp(argv[i + 1], "box"))) {
            ground = !std::strcmp(argv[++i], "box") ? zscene::Ground::Box : zscene::Ground::Plane;
        } else {
            std::fprintf(stderr, "usage: zarvo_scene_hash [--steps N] [--ground plane|box]\n");
            return 2;
        }
    }
    dInitZARVO();
    struct Run {
        const char* name;
        zscene::Stepper stepper;
        double warmStart;
    };
    const Run runs[] = {
        {"pile", zscene::Stepper::Quick, 0},      {"pile", zscene::Stepper::Direct, 0},
        {"pyramid", zscene::Stepper::Quick, 0},   {"pyramid", zscene::Stepper::Direct, 0},
        {"chain", zscene::Stepper::Quick, 0},     {"chain", zscene::Stepper::Direct, 0},
        {"pile", zscene::Stepper::Quick, 1},      {"pyramid", zscene::Stepper::Quick, 1},
        {"chain", zscene::Stepper::Quick, 1},
    };
    for (const Run& run : runs) {
        zscene::Options opt;
        opt.stepper = run.stepper;
        opt.ground = ground;
        if (run.warmStart > 0) {
            opt.warmStart = run.warmStart;
            opt.iterations = 10;
        }
        // The direct stepper's cost grows with the cube of an island's rows:
        // it gets a pyramid of 8 levels instead of the full one.
        if (run.stepper == zscene::Stepper::Direct && !std::strcmp(run.name, "pyramid"))
            opt.size = 8;
        dRandSetSeed(0);
        std::unique_ptr<zscene::Scene> scene(zscene::makeScene(run.name, opt));
        for (int k = 0; k < steps; ++k)
            scene->step();
        Fnv f;
        for (dBodyID b : BodyAccess::bodies(*scene)) {
            f.add(dBodyGetPosition(b), 3);
            f.add(dBodyGetRotation(b), 12);
            f.add(dBodyGetLinearVel(b), 3);
            f.add(dBodyGetAngularVel(b), 3);
        }
        if (run.warmStart > 0)
            std::printf("%-8s iterative warm start %g, %d iterations, %d steps: %016llx\n",
                        run.name, run.warmStart, opt.iterations, steps,
                        (unsigned long long)f.h);
        else
            std::printf("%-8s %-9s %d steps: %016llx\n", run.name,
                        run.stepper == zscene::Stepper::Quick ? "iterative" : "direct", steps,
                        (unsigned long long)f.h);
        std::fflush(stdout);
    }
    dCloseZARVO();
    return 0;
}
