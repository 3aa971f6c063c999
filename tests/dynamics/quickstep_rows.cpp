// A contact joint's rows written and packed in one pass, against the general
// road of every joint: the stepper's preparation of the row arrays, the
// joint's own getInfo2, then the packing of each row. Over random contacts
// (poses, normals, depths, velocities, masses, one or two bodies, reversed
// joints) and random surfaces (every mode bit, friction coefficients of
// zero, infinity and below zero), the two must give the same bits, and the
// stepper's road, which packs the rows and keeps only the normal row, the
// friction rows' directions and findex, the same packed rows and kept
// values. The stepper is built
// for wide registers and for the baseline: both passes built wide must give
// the same bits too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>
#include <zarvo/zarvo.h>

#include "dynamics/quickstep_rows.h"

using zarvo::ContactRowSettings;
using zarvo::kRowSkip;
using zarvo::SweepRow;

namespace {

constexpr int kBodies = 3;

struct Rows {
    int m = 0;
    dReal J[3 * kRowSkip];
    dReal c[3], cfm[3], lo[3], hi[3];
    int findex[3];
    SweepRow packed[3];

    Rows() {
        // Both roads start from the same bytes, padding included.
        std::memset(static_cast<void*>(this), 0xa5, sizeof(*this));
    }
};

bool sameBits(const Rows& a, const Rows& b) {
    const std::size_t mi = std::size_t(a.m);
    return a.m == b.m && !std::memcmp(a.J, b.J, sizeof(dReal) * kRowSkip * mi) &&
           !std::memcmp(a.c, b.c, sizeof(dReal) * mi) &&
           !std::memcmp(a.cfm, b.cfm, sizeof(dReal) * mi) &&
           !std::memcmp(a.lo, b.lo, sizeof(dReal) * mi) &&
           !std::memcmp(a.hi, b.hi, sizeof(dReal) * mi) &&
           !std::memcmp(a.findex, b.findex, sizeof(int) * mi) &&
           !std::memcmp(static_cast<const void*>(a.packed), static_cast<const void*>(b.packed),
                        sizeof(SweepRow) * mi);
}

// The general road, as the stepper takes it for any joint.
void generalRows(dxJointContact* j, int ofs, const ContactRowSettings& st, const dReal* invI,
                 const dReal* tmp1, Rows& out) {
    dxJoint::Info1 info1;
    j->getInfo1(&info1);
    out.m = info1.m;
    std::memset(out.J, 0, sizeof(out.J));
    for (int r = 0; r < out.m; ++r) {
        out.c[r] = 0;
        out.cfm[r] = st.cfm;
        out.lo[r] = -dInfinity;
        out.hi[r] = dInfinity;
        out.findex[r] = -1;
    }
    dxJoint::Info2 info;
    info.fps = st.fps;
    info.erp = st.erp;
    info.rowskip = kRowSkip;
    info.J1l = out.J;
    info.J1a = out.J + 3;
    info.J2l = out.J + 6;
    info.J2a = out.J + 9;
    info.c = out.c;
    info.cfm = out.cfm;
    info.lo = out.lo;
    info.hi = out.hi;
    info.findex = out.findex;
    j->getInfo2(&info);
    const zarvo::RowBody b1 = zarvo::rowBody(j->node[0].body, invI, tmp1);
    const zarvo::RowBody b2 = zarvo::rowBody(j->node[1].body, invI, tmp1);
    for (int r = 0; r < out.m; ++r) {
        if (out.findex[r] >= 0) out.findex[r] += ofs;
        zarvo::packRowFrom(out.packed[r], out.J + r * kRowSkip, out.c[r], out.cfm[r], out.lo[r],
                           out.hi[r], out.findex[r], b1, b2, out.findex[r] >= 0 ? dReal(1) : st.w,
                           st.m, st.nb, st.fps);
    }
}

void fusedRows(dxJointContact* j, int ofs, const ContactRowSettings& st, const dReal* invI,
               const dReal* tmp1, Rows& out) {
    dxJoint::Info1 info1;
    j->getInfo1(&info1);
    out.m = info1.m;
    zarvo::writeContactRows(j, ofs, st, invI, tmp1, out.J, out.c, out.cfm, out.lo, out.hi,
                            out.findex, out.packed);
}

// The one pass as the stepper's wide build runs it.
__attribute__((target("avx2"), flatten)) void fusedRowsWide(dxJointContact* j, int ofs,
                                                           const ContactRowSettings& st,
                                                           const dReal* invI, const dReal* tmp1,
                                                           Rows& out) {
    fusedRows(j, ofs, st, invI, tmp1, out);
}

// The stepper's road: the packed rows, keeping only each row's direction and
// findex.
void packedRows(dxJointContact* j, int ofs, const ContactRowSettings& st, const dReal* invI,
                const dReal* tmp1, Rows& out) {
    dxJoint::Info1 info1;
    j->getInfo1(&info1);
    out.m = info1.m;
    zarvo::packContactRows(j, ofs, st, invI, tmp1, out.J, out.findex, out.packed);
}

__attribute__((target("avx2"), flatten)) void packedRowsWide(dxJointContact* j, int ofs,
                                                             const ContactRowSettings& st,
                                                             const dReal* invI, const dReal* tmp1,
                                                             Rows& out) {
    packedRows(j, ofs, st, invI, tmp1, out);
}

// What the stepper's road keeps is what the full road gives: the packed rows,
// findex, the normal row whole and the friction rows' directions.
bool sameKeptBits(const Rows& full, const Rows& kept) {
    if (full.m != kept.m) return false;
    for (int r = 0; r < full.m; ++r)
        if (std::memcmp(full.J + r * kRowSkip, kept.J + r * kRowSkip,
                        sizeof(dReal) * (r == 0 ? kRowSkip : 3)))
            return false;
    const std::size_t mi = std::size_t(full.m);
    return !std::memcmp(full.findex, kept.findex, sizeof(int) * mi) &&
           !std::memcmp(static_cast<const void*>(full.packed),
                        static_cast<const void*>(kept.packed), sizeof(SweepRow) * mi);
}

class ContactRows : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        world = dWorldCreate();
        for (int i = 0; i < kBodies; ++i)
            bodies[i] = dBodyCreate(world);
    }
    void TearDown() override {
        dWorldDestroy(world);
        dCloseZARVO();
    }

    dWorldID world = nullptr;
    dBodyID bodies[kBodies] = {};
};

TEST_F(ContactRows, OnePassGivesTheBitsOfTheGeneralRoad) {
    std::mt19937 gen(12);
    std::uniform_real_distribution<double> u(-1, 1), pos(0.05, 3);
    auto pick = [&](int n) { return int(gen() % unsigned(n)); };
    // Friction coefficients as hosts pass them: ordinary, none, unlimited,
    // and below zero (stored back as zero).
    auto coefficient = [&]() {
        switch (pick(5)) {
        case 0: return dReal(0);
        case 1: return dInfinity;
        case 2: return dReal(-0.5);
        default: return dReal(pos(gen));
        }
    };
    // Island arrays: every body's world inverse inertia and tmp1.
    dReal invI[12 * kBodies], tmp1[6 * kBodies];
    int cases = 0, oneBody = 0, reversed = 0, bounced = 0, wideCases = 0;
    const bool wide = __builtin_cpu_supports("avx2");
    for (int trial = 0; trial < 3000; ++trial) {
        for (int i = 0; i < kBodies; ++i) {
            dBodySetPosition(bodies[i], 3 * u(gen), 3 * u(gen), 3 * u(gen));
            dBodySetLinearVel(bodies[i], 2 * u(gen), 2 * u(gen), 2 * u(gen));
            dBodySetAngularVel(bodies[i], 2 * u(gen), 2 * u(gen), 2 * u(gen));
            dMass mass;
            dMassSetBox(&mass, pos(gen), pos(gen), pos(gen), pos(gen));
            dBodySetMass(bodies[i], &mass);
            if (pick(6) == 0) dBodySetKinematic(bodies[i]);
            static_cast<dxBody*>(bodies[i])->tag = i;
            for (int k = 0; k < 12; ++k)
                invI[12 * i + k] = (k % 4 == 3) ? 0 : u(gen);
            for (int k = 0; k < 6; ++k)
                tmp1[6 * i + k] = 5 * u(gen);
        }

        dContact ct;
        std::memset(&ct, 0, sizeof(ct));
        dSurfaceParameters& s = ct.surface;
        // Every mode bit on or off, with the friction approximations.
        s.mode = int(gen() & 0x3ff) | (pick(2) ? dContactApprox1_1 : 0) |
                 (pick(2) ? dContactApprox1_2 : 0);
        s.mu = coefficient();
        s.mu2 = coefficient();
        s.bounce = pos(gen) / 3;
        s.bounce_vel = pick(4) == 0 ? dReal(-1) : dReal(pos(gen) / 10);
        s.soft_erp = pos(gen) / 3;
        s.soft_cfm = pos(gen) / 100;
        s.motion1 = u(gen);
        s.motion2 = u(gen);
        s.motionN = u(gen);
        s.slip1 = pos(gen) / 100;
        s.slip2 = pos(gen) / 100;
        dReal n[3] = {u(gen), u(gen), u(gen)};
        const dReal len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k) {
            ct.geom.normal[k] = n[k] / len;
            ct.geom.pos[k] = 3 * u(gen);
        }
        dPlaneSpace(ct.geom.normal, ct.fdir1, n);
        ct.geom.depth = pick(5) == 0 ? dReal(0) : dReal(pos(gen) / 10);

        dBodyID b1 = bodies[pick(kBodies)];
        dBodyID b2 = bodies[pick(kBodies)];
        if (b2 == b1 || pick(4) == 0) b2 = nullptr;
        const bool reverse = b2 == nullptr && pick(2);
        if (dBodyIsKinematic(b1) && (!b2 || dBodyIsKinematic(b2))) continue;

        ContactRowSettings st;
        st.fps = 1 / (pos(gen) / 30);
        st.erp = pos(gen) / 4;
        st.cfm = pick(4) == 0 ? dReal(0) : dReal(pos(gen) * 1e-5);
        st.layer = pick(3) == 0 ? dReal(0) : dReal(pos(gen) / 100);
        // A share of the ERP, as warm starting takes it: the general road
        // applies the whole ERP it is given, so it is given that share.
        st.erpShare = pick(2) ? dReal(1) : dReal(0.25);
        st.maxVel = pick(3) == 0 ? dInfinity : dReal(pos(gen));
        st.w = 1 + pos(gen) / 4;
        st.m = 100;
        st.nb = kBodies;
        dWorldSetERP(world, st.erp * st.erpShare);
        dWorldSetCFM(world, st.cfm);
        dWorldSetContactSurfaceLayer(world, st.layer);
        dWorldSetContactMaxCorrectingVel(world, st.maxVel);
        const int ofs = pick(90);

        // Two joints of the same contact, one for each road.
        ContactRowSettings generalSt = st;
        generalSt.erp = st.erp * st.erpShare;
        generalSt.erpShare = 1;
        dContact generalCt = ct;
        generalCt.surface.soft_erp = ct.surface.soft_erp * st.erpShare;
        dxJointContact* joints[2];
        for (int k = 0; k < 2; ++k) {
            dxJointContact*& j = joints[k];
            j = static_cast<dxJointContact*>(
                dJointCreateContact(world, nullptr, k == 0 ? &generalCt : &ct));
            if (reverse)
                dJointAttach(j, nullptr, b1);
            else
                dJointAttach(j, b1, b2);
        }
        Rows general, fused;
        generalRows(joints[0], ofs, generalSt, invI, tmp1, general);
        fusedRows(joints[1], ofs, st, invI, tmp1, fused);
        ASSERT_TRUE(sameBits(general, fused))
            << "trial " << trial << ", mode " << s.mode << ", mu " << s.mu << ", mu2 " << s.mu2;
        Rows packed;
        packedRows(joints[1], ofs, st, invI, tmp1, packed);
        ASSERT_TRUE(sameKeptBits(general, packed)) << "packed only, trial " << trial;
        if (wide) {
            Rows fusedWide, packedWide;
            fusedRowsWide(joints[1], ofs, st, invI, tmp1, fusedWide);
            ASSERT_TRUE(sameBits(fused, fusedWide)) << "wide build, trial " << trial;
            packedRowsWide(joints[1], ofs, st, invI, tmp1, packedWide);
            ASSERT_TRUE(sameKeptBits(general, packedWide))
                << "packed only, wide build, trial " << trial;
            ++wideCases;
        }
        ++cases;
        oneBody += b2 == nullptr;
        reversed += reverse;
        bounced += (s.mode & dContactBounce) != 0;
        for (dxJointContact* j : joints)
            dJointDestroy(j);
    }
    // The table reached every kind of contact.
    EXPECT_GT(cases, 2000);
    EXPECT_GT(oneBody, 300);
    EXPECT_GT(reversed, 100);
    EXPECT_GT(bounced, 500);
    if (wide) {
        EXPECT_EQ(wideCases, cases);
    }
}

} // namespace
