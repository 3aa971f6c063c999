// A long run of a 200-box pile, watching memory and speed:
//
//   bench_dynamics_soak [STEPS] [EVERY] [--warmup W --max-growth-kb K]
//
// 200 boxes of side 0.5 m stand in 25 columns of 8 on the plane y = 0 (y
// up, gravity -9.81, steps of 1/60 s, a hash space, up to 4 contacts per
// pair with friction 0.5, the iterative stepper with 20 sweeps, auto-disable
// off, so every box is stepped every step). Every EVERY steps (default
// 10,000) it prints the step, the resident set size read from
// /proc/self/statm, the mean wall time per step since the last line, and
// the contacts of the last step. With --max-growth-kb it fails (exit 1) when
// the resident set grows by more than K kB between step W and the end: a
// steady pile must not keep asking for memory.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include <zarvo/zarvo.h>

namespace {

struct Pile {
    dWorldID world = dWorldCreate();
    dSpaceID space = dHashSpaceCreate(nullptr);
    dJointGroupID contacts = dJointGroupCreate(0);
    std::vector<dBodyID> boxes;
    int lastContacts = 0;

    Pile() {
        dWorldSetGravity(world, 0, -9.81, 0);
        dWorldSetQuickStepNumIterations(world, 20);
        dCreatePlane(space, 0, 1, 0, 0);
        const dReal side = 0.5;
        for (int ix = 0; ix < 5; ++ix)
            for (int iz = 0; iz < 5; ++iz)
                for (int iy = 0; iy < 8; ++iy) {
                    dBodyID b = dBodyCreate(world);
                    dMass m;
                    dMassSetBox(&m, 1000, side, side, side);
                    dBodySetMass(b, &m);
                    dBodySetPosition(b, 0.6 * (ix - 2), 0.25 + 0.51 * iy, 0.6 * (iz - 2));
                    dGeomID g = dCreateBox(space, side, side, side);
                    dGeomSetBody(g, b);
                    boxes.push_back(b);
                }
    }
    ~Pile() {
        dJointGroupDestroy(contacts);
        dSpaceDestroy(space);
        dWorldDestroy(world);
    }
    Pile(const Pile&) = delete;
    Pile& operator=(const Pile&) = delete;

    static void nearCallback(void* data, dGeomID o1, dGeomID o2) {
        Pile* p = static_cast<Pile*>(data);
        dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
        if (!b1 && !b2) return;
        dContact c[4];
        const int n = dCollide(o1, o2, 4, &c[0].geom, sizeof(dContact));
        for (int i = 0; i < n; ++i) {
            c[i].surface.mode = dContactApprox1;
            c[i].surface.mu = 0.5;
            dJointAttach(dJointCreateContact(p->world, p->contacts, &c[i]), b1, b2);
        }
        p->lastContacts += n;
    }

    void step() {
        lastContacts = 0;
        dSpaceCollide(space, this, nearCallback);
        dWorldQuickStep(world, 1.0 / 60);
        dJointGroupEmpty(contacts);
    }

    bool finite() const {
        for (dBodyID b : boxes) {
            const dReal* p = dBodyGetPosition(b);
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
        }
        return true;
    }
};

// The resident set size in kB.
long rssKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

int main(int argc, char** argv) {
    long steps = 100000, every = 10000, warmup = -1, maxGrowthKb = -1;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--warmup" && i + 1 < argc) warmup = std::atol(argv[++i]);
        else if (a == "--max-growth-kb" && i + 1 < argc) maxGrowthKb = std::atol(argv[++i]);
        else if (positional == 0 && std::atol(argv[i]) > 0) steps = std::atol(argv[i]), ++positional;
        else if (positional == 1 && std::atol(argv[i]) > 0) every = std::atol(argv[i]), ++positional;
        else {
            std::fprintf(stderr, "usage: %s [STEPS] [EVERY] [--warmup W --max-growth-kb K]\n", argv[0]);
            return 2;
        }
    }
    if (maxGrowthKb >= 0 && (warmup < 0 || warmup >= steps)) {
        std::fprintf(stderr, "--max-growth-kb needs --warmup below the step count\n");
        return 2;
    }

    dInitZARVO();
    int status = 0;
    {
        Pile pile;
        std::printf("%10s %10s %12s %9s\n", "step", "rss_kB", "ms_per_step", "contacts");
        std::printf("%10d %10ld %12s %9s\n", 0, rssKb(), "-", "-");
        long rssAtWarmup = -1;
        auto last = std::chrono::steady_clock::now();
        for (long s = 1; s <= steps; ++s) {
            pile.step();
            if (s == warmup) rssAtWarmup = rssKb();
            if (s % every == 0 || s == steps) {
                const auto now = std::chrono::steady_clock::now();
                const long since = s % every == 0 ? every : s % every;
                const double ms = std::chrono::duration<double, std::milli>(now - last).count() / since;
                last = now;
                std::printf("%10ld %10ld %12.4f %9d\n", s, rssKb(), ms, pile.lastContacts);
                std::fflush(stdout);
            }
        }
        if (!pile.finite()) {
            std::printf("a box left the finite numbers\n");
            status = 1;
        }
        if (maxGrowthKb >= 0) {
            const long growth = rssKb() - rssAtWarmup;
            std::printf("resident set grew by %ld kB after step %ld (bound %ld kB)\n", growth, warmup, maxGrowthKb);
            if (growth > maxGrowthKb) status = 1;
        }
    }
    dCloseZARVO();
    return status;
}
