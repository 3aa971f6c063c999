// Shared helpers of the space tests: a recorder of the pairs a space
// reports, and the brute-force oracle (every pair of boxes tested directly)
// that those pairs are checked against.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "support.h"

namespace {

using GeomPair = std::pair<dGeomID, dGeomID>;

struct Recorder {
    std::vector<GeomPair> calls;
};

inline void record(void* data, dGeomID o1, dGeomID o2) {
    static_cast<Recorder*>(data)->calls.push_back({o1, o2});
}

inline dGeomID asGeom(dSpaceID s) { return reinterpret_cast<dGeomID>(s); }

inline GeomPair unordered(dGeomID a, dGeomID b) { return a < b ? GeomPair(a, b) : GeomPair(b, a); }

// Unordered pairs, failing on a pair reported twice or a geom paired with itself.
inline std::set<GeomPair> pairSet(const std::vector<GeomPair>& calls) {
    std::set<GeomPair> s;
    for (const GeomPair& c : calls) {
        EXPECT_NE(c.first, c.second);
        EXPECT_TRUE(s.insert(unordered(c.first, c.second)).second) << "pair reported twice";
    }
    return s;
}

// One box of a scene, with everything the oracle needs to know about it.
struct Item {
    dGeomID g = nullptr;
    double p[3] = {0, 0, 0};
    double h[3] = {0, 0, 0};
    unsigned cat = ~0u, col = ~0u;
    bool enabled = true, infinite = false, reject = false;
};

inline bool overlaps(const Item& a, const Item& b) {
    if (a.infinite || b.infinite) return true;
    for (int k = 0; k < 3; ++k)
        if (a.p[k] - a.h[k] > b.p[k] + b.h[k] || b.p[k] - b.h[k] > a.p[k] + a.h[k]) return false;
    return true;
}

inline bool allowed(const Item& a, const Item& b) {
    return a.enabled && b.enabled && !a.reject && !b.reject && ((a.cat & b.col) || (b.cat & a.col));
}

// The pairs a space should report: every allowed pair whose boxes overlap.
inline std::set<GeomPair> bruteForce(const std::vector<Item>& items) {
    std::set<GeomPair> s;
    for (size_t i = 0; i < items.size(); ++i)
        for (size_t j = i + 1; j < items.size(); ++j)
            if (allowed(items[i], items[j]) && overlaps(items[i], items[j]))
                s.insert(unordered(items[i].g, items[j].g));
    return s;
}

} // namespace
