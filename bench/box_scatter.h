// The broad-phase benchmark scene: n unit-sized boxes in random poses,
// scattered so that each overlaps about three others, and the timed loop of
// dSpaceCollide over them (static, or with every tenth box moved a little
// per call). The seed is fixed so that every space sees the same boxes.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>
#include <zarvo/zarvo.h>

namespace zb {

struct BoxScatter {
    dSpaceID space = nullptr;
    std::vector<dGeomID> boxes;
    std::mt19937 rng{2024};
    double extent = 0;

    // The library is initialized here and closed with the scene; the space
    // is made by the caller (it may need the extent) before fill().
    explicit BoxScatter(int n) {
        dInitZARVO();
        // About three overlapping neighbours per box: n (2s)^3 / L^3 = 3, s = 1.
        extent = std::cbrt(8.0 * n / 3.0);
    }
    ~BoxScatter() {
        if (space) dSpaceDestroy(space);
        dCloseZARVO();
    }
    BoxScatter(const BoxScatter&) = delete;
    BoxScatter& operator=(const BoxScatter&) = delete;

    void fill(int n) {
        std::uniform_real_distribution<double> pos(0, extent), side(0.5, 1.5);
        for (int i = 0; i < n; ++i) {
            dGeomID b = dCreateBox(space, side(rng), side(rng), side(rng));
            dGeomSetPosition(b, pos(rng), pos(rng), pos(rng));
            dQuaternion q;
            dQFromAxisAndAngle(q, pos(rng) - extent / 2, pos(rng) - extent / 2, 1, pos(rng));
            dGeomSetQuaternion(b, q);
            boxes.push_back(b);
        }
    }
    // Moves every tenth box a little, as a step of a simulation would.
    void jiggle(int frame) {
        std::uniform_real_distribution<double> d(-0.05, 0.05);
        for (size_t i = size_t(frame % 10); i < boxes.size(); i += 10) {
            const dReal* p = dGeomGetPosition(boxes[i]);
            dGeomSetPosition(boxes[i], p[0] + d(rng), p[1] + d(rng), p[2] + d(rng));
        }
    }
};

inline void countPair(void* data, dGeomID, dGeomID) {
    ++*static_cast<long long*>(data);
}

// Times dSpaceCollide over the scene; the moves are kept out of the timing.
inline void collideLoop(benchmark::State& state, BoxScatter& scene, bool moving) {
    long long pairs = 0;
    dSpaceCollide(scene.space, &pairs, &countPair); // first pass: boxes computed, scratch sized
    int frame = 0;
    for (auto _ : state) {
        if (moving) {
            state.PauseTiming();
            scene.jiggle(frame++);
            state.ResumeTiming();
        }
        pairs = 0;
        dSpaceCollide(scene.space, &pairs, &countPair);
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["pairs"] = double(pairs);
    state.counters["boxes"] = double(scene.boxes.size());
}

} // namespace zb
