// Contact-like mixed LCP problems for the solver's tests and benchmarks.
//
// A = J * M^-1 * J^T + cfm * I for random rigid bodies: every row couples one
// or two bodies through a random 6-vector per body, as joint and contact rows
// do. Rows come in kinds: an unbounded prefix (joint rows), unbounded rows
// placed among the others, boxed rows (motors), and contacts made of a normal
// row (x >= 0) with two friction rows bounded by mu times the normal's x
// (through findex). Everything after the prefix is shuffled.
#pragma once

#include <algorithm>
#include <random>
#include <vector>

#include <zarvo/common.h>

namespace zt {

struct LcpShape {
    int jointRows = 0;     // the unbounded prefix, nub
    int lateUnbounded = 0; // unbounded rows after the prefix
    int boxed = 0;
    int contacts = 0;
    bool friction = true; // two friction rows per contact
    dReal cfm = 1e-3;
};

struct LcpProblem {
    int n = 0, nub = 0, skip = 0;
    std::vector<dReal> A; // full symmetric, stride skip = dPAD(n)
    std::vector<dReal> b, lo, hi;
    std::vector<int> findex; // -1 where a row has none
    bool anyFriction = false;
};

inline LcpProblem makeContactProblem(std::mt19937& rng, const LcpShape& s) {
    enum Kind { Unbounded, Boxed, Normal, Friction };
    struct Row {
        Kind kind;
        int body[2];
        dReal J[2][6];
        int contact; // index of the contact for normal and friction rows
    };
    std::uniform_real_distribution<dReal> u(-1, 1), pos(0, 1);

    const int perContact = s.friction ? 3 : 1;
    const int total = s.jointRows + s.lateUnbounded + s.boxed + s.contacts * perContact;
    const int bodies = std::max(2, total / 6);
    std::uniform_int_distribution<int> pick(0, bodies - 1);
    std::vector<dReal> invM(static_cast<size_t>(bodies) * 6);
    for (auto& m : invM)
        m = 0.5 + 1.5 * pos(rng);

    auto makeRow = [&](Kind k, int b0, int b1, int contact) {
        Row r{k, {b0, b1}, {}, contact};
        for (int a = 0; a < 2; ++a)
            for (int c = 0; c < 6; ++c)
                r.J[a][c] = u(rng);
        return r;
    };
    auto twoBodies = [&](int& b0, int& b1) {
        b0 = pick(rng);
        b1 = pos(rng) < 0.8 ? pick(rng) : -1;
        if (b1 == b0) b1 = -1;
    };

    std::vector<Row> prefix, rest;
    int b0, b1;
    for (int i = 0; i < s.jointRows; ++i)
        twoBodies(b0, b1), prefix.push_back(makeRow(Unbounded, b0, b1, -1));
    for (int i = 0; i < s.lateUnbounded; ++i)
        twoBodies(b0, b1), rest.push_back(makeRow(Unbounded, b0, b1, -1));
    for (int i = 0; i < s.boxed; ++i)
        twoBodies(b0, b1), rest.push_back(makeRow(Boxed, b0, b1, -1));
    for (int c = 0; c < s.contacts; ++c) {
        twoBodies(b0, b1);
        rest.push_back(makeRow(Normal, b0, b1, c));
        if (s.friction) {
            rest.push_back(makeRow(Friction, b0, b1, c));
            rest.push_back(makeRow(Friction, b0, b1, c));
        }
    }
    std::shuffle(rest.begin(), rest.end(), rng);
    std::vector<Row> rows = prefix;
    rows.insert(rows.end(), rest.begin(), rest.end());

    LcpProblem p;
    p.n = total;
    p.nub = s.jointRows;
    p.skip = total > 1 ? ((total - 1) | 3) + 1 : total;
    p.A.assign(static_cast<size_t>(total) * p.skip, 0);
    p.b.resize(total);
    p.lo.resize(total);
    p.hi.resize(total);
    p.findex.assign(total, -1);

    std::vector<int> normalOf(s.contacts, -1);
    for (int i = 0; i < total; ++i)
        if (rows[i].kind == Normal) normalOf[rows[i].contact] = i;
    for (int i = 0; i < total; ++i) {
        const Row& r = rows[i];
        switch (r.kind) {
        case Unbounded:
            p.lo[i] = -dInfinity;
            p.hi[i] = dInfinity;
            p.b[i] = u(rng);
            break;
        case Boxed:
            p.lo[i] = pos(rng) < 0.2 ? 0 : -(0.05 + pos(rng));
            p.hi[i] = 0.05 + pos(rng);
            p.b[i] = 2 * u(rng);
            break;
        case Normal:
            p.lo[i] = 0;
            p.hi[i] = dInfinity;
            p.b[i] = u(rng) + 0.5; // mostly pressing, some separating
            break;
        case Friction: {
            const dReal mu = 0.2 + 0.8 * pos(rng);
            p.lo[i] = -mu;
            p.hi[i] = mu;
            p.b[i] = u(rng);
            p.findex[i] = normalOf[r.contact];
            p.anyFriction = true;
            break;
        }
        }
    }

    // Rows that share a body couple through that body's inverse mass.
    std::vector<std::vector<std::pair<int, int>>> onBody(bodies); // (row, slot)
    for (int i = 0; i < total; ++i)
        for (int a = 0; a < 2; ++a)
            if (rows[i].body[a] >= 0) onBody[rows[i].body[a]].push_back({i, a});
    for (int bd = 0; bd < bodies; ++bd) {
        const dReal* im = &invM[static_cast<size_t>(bd) * 6];
        for (const auto& [i, ai] : onBody[bd])
            for (const auto& [j, aj] : onBody[bd]) {
                dReal s2 = 0;
                for (int c = 0; c < 6; ++c)
                    s2 += rows[i].J[ai][c] * im[c] * rows[j].J[aj][c];
                p.A[static_cast<size_t>(i) * p.skip + j] += s2;
            }
    }
    for (int i = 0; i < total; ++i)
        p.A[static_cast<size_t>(i) * p.skip + i] += s.cfm;
    return p;
}

} // namespace zt
