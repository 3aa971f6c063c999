// Runs the benchmark scenes as a plain program and prints, per scene, the
// median and 95th percentile of the time per whole step, the mean time of
// each stage of a step and the sanity figures after the last step. Exits
// with 1 when a scene fails its own criterion (a stack fell, the pyramid's
// or the heavy box moved, the chain came apart, a pose became NaN), 2 on a
// usage error.
//
//   zarvo_scenes [pile|pyramid|chain|heavy|all]... [--steps N] [--iterations N] [--w W]
//                [--warm-start R] [--direct] [--ground plane|box] [--size N] [--seed S]
//                [--quiet] [--substeps N] [--stages] [--record FILE]
//
// --warm-start R starts the iterative stepper's sweeps from the share R of
// the last step's forces (0, the default, is the plain stepper). The stages
// are the collision pass, the contact joints (emptying their group, and
// with --stages making and attaching them too, which costs a clock reading
// per geom pair) and the world step.
//
// The standard scenes step once per frame of 1/60 s; --substeps N takes N
// steps of 1/(60 N) per frame instead, each with its own collision pass, and
// times the whole frame.
//
// --record FILE writes a replay of the one scene named (every frame, with its
// contacts and step time) for the browser viewer: scripts/view FILE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <zarvo/zarvo.h>

#include "scenes.h"

namespace {

void usage() {
    std::fprintf(
        stderr,
        "usage: zarvo_scenes [pile|pyramid|chain|heavy|all]... [--steps N] [--iterations N]\n"
        "                    [--w W] [--warm-start R] [--direct] [--ground plane|box] [--size N]\n"
        "                    [--seed S] [--quiet] [--substeps N] [--stages] [--record FILE]\n");
}

bool parseInt(const char* s, int* out) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!s[0] || *end || v < 0 || v > 100000000) return false;
    *out = int(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    zscene::Options opt;
    int steps = 600;
    int seed = 0;
    bool quiet = false;
    bool stages = false;
    const char* recordPath = nullptr;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--steps" && hasValue) {
            if (!parseInt(argv[++i], &steps)) return usage(), 2;
        } else if (a == "--iterations" && hasValue) {
            if (!parseInt(argv[++i], &opt.iterations)) return usage(), 2;
        } else if (a == "--seed" && hasValue) {
            if (!parseInt(argv[++i], &seed)) return usage(), 2;
        } else if (a == "--w" && hasValue) {
            char* end = nullptr;
            opt.w = std::strtod(argv[++i], &end);
            if (*end || !(opt.w > 0 && opt.w < 2)) return usage(), 2;
        } else if (a == "--warm-start" && hasValue) {
            char* end = nullptr;
            opt.warmStart = std::strtod(argv[++i], &end);
            if (*end || !(opt.warmStart >= 0 && opt.warmStart <= 1)) return usage(), 2;
        } else if (a == "--substeps" && hasValue) {
            if (!parseInt(argv[++i], &opt.substeps) || opt.substeps < 1) return usage(), 2;
        } else if (a == "--size" && hasValue) {
            if (!parseInt(argv[++i], &opt.size)) return usage(), 2;
        } else if (a == "--ground" && hasValue) {
            const std::string g = argv[++i];
            if (g == "plane")
                opt.ground = zscene::Ground::Plane;
            else if (g == "box")
                opt.ground = zscene::Ground::Box;
            else
                return usage(), 2;
        } else if (a == "--record" && hasValue) {
            recordPath = argv[++i];
        } else if (a == "--direct") {
            opt.stepper = zscene::Stepper::Direct;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--stages") {
            stages = true;
        } else if (a == "all") {
            names.insert(names.end(), {"pile", "pyramid", "chain", "heavy"});
        } else if (a == "pile" || a == "pyramid" || a == "chain" || a == "heavy") {
            names.push_back(a);
        } else {
            return usage(), 2;
        }
    }
    if (names.empty()) names = {"pile", "pyramid", "chain", "heavy"};
    if (recordPath && names.size() != 1) {
        std::fprintf(stderr, "zarvo_scenes: --record takes exactly one scene\n");
        return usage(), 2;
    }

    dInitZARVO();

    int failures = 0;
    for (const std::string& name : names) {
        // Reproducible runs: the iterative stepper reshuffles its rows with
        // the library's random generator, so every scene starts from the
        // same generator state.
        dRandSetSeed((unsigned long)seed);
        std::unique_ptr<zscene::Scene> scene(zscene::makeScene(name, opt));
        scene->timeContactJoints(stages);
        zscene::Timing t;
        if (recordPath) {
            dRecorderID rec = dRecorderOpen(recordPath);
            if (!rec) {
                std::fprintf(stderr, "zarvo_scenes: cannot record to %s\n", recordPath);
                return 1;
            }
            const bool wrote = zscene::runRecorded(*scene, steps, rec, t);
            const int closed = dRecorderClose(rec);
            if (!wrote || closed != dRecorderOk) {
                std::fprintf(stderr, "zarvo_scenes: the recording %s is incomplete\n", recordPath);
                ++failures;
            } else {
                std::printf("recorded %d frames to %s\n", steps, recordPath);
            }
        } else {
            t = zscene::run(*scene, steps);
        }
        const zscene::Sanity s = scene->sanity();
        const std::string why = scene->failure(s);
        std::printf("%s: %d bodies, %d %s, %s stepper", name.c_str(), s.bodies, steps,
                    opt.substeps > 1 ? "frames" : "steps",
                    opt.stepper == zscene::Stepper::Quick ? "iterative" : "direct");
        if (opt.stepper == zscene::Stepper::Quick) {
            std::printf(" (%d iterations", opt.iterations);
            if (opt.warmStart > 0) std::printf(", warm start %g", opt.warmStart);
            std::printf(")");
        }
        if (opt.substeps > 1) std::printf(", %d substeps per frame", opt.substeps);
        std::printf(", ground %s\n", opt.ground == zscene::Ground::Plane ? "plane" : "box");
        std::printf("  ms per %s: median %.3f, p95 %.3f; contacts in the last step %d\n",
                    opt.substeps > 1 ? "frame" : "step", t.median(), t.p95(), scene->lastContacts());
        const zscene::StageTimes& st = scene->stageTimes();
        if (st.frames > 0)
            std::printf("  mean ms per %s: collision %.3f, contact joints %.3f%s, step %.3f\n",
                        opt.substeps > 1 ? "frame" : "step", st.collision / st.frames,
                        st.contacts / st.frames, stages ? "" : " (emptying the group)",
                        st.step / st.frames);
        if (!quiet) {
            std::printf("  enabled %d; centre y max %.3f mean %.3f min %.3f; lowest point %.4f; "
                        "largest speed %.4f\n",
                        s.enabled, s.maxY, s.meanY, s.minY, s.lowestPoint, s.maxSpeed);
            if (s.stacks >= 0)
                std::printf("  stacks standing %d of %d; largest drift of a box from its column "
                            "%.3f m\n",
                            s.stacksStanding, s.stacks, s.stackDrift);
            if (s.topDrift >= 0) std::printf("  top box moved %.4f m\n", s.topDrift);
            if (s.maxJointGap >= 0)
                std::printf("  largest joint separation %.5f m\n", s.maxJointGap);
        }
        if (why.empty()) {
            std::printf("  ok\n");
        } else {
            std::printf("  FAILED: %s\n", why.c_str());
            ++failures;
        }
        std::fflush(stdout);
    }

    dCloseZARVO();
    return failures ? 1 : 0;
}
