// The benchmark scenes; see scenes.h.
#include "scenes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <zarvo/contact.h>
#include <zarvo/joint.h>
#include <zarvo/joint_types.h>
#include <zarvo/mass.h>
#include <zarvo/quickstep.h>
#include <zarvo/shapes.h>
#include <zarvo/space.h>
#include <zarvo/step.h>
#include <zarvo/world.h>

namespace zscene {

namespace {

// Used for spheres and for boxes given no mass of their own: a box of side 0.5 weighs 125 kg, one
// of side 1 weighs 1000 kg.
constexpr dReal kDensity = 1000;

typedef std::chrono::steady_clock Clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double msSince(Clock::time_point a) {
    return msBetween(a, Clock::now());
}

bool finite3(const dReal* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

double length3(const dReal* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

} // namespace

// Length of one frame in seconds. step() divides it among the substeps, so a frame covers the same
// simulated time whatever their number.
const dReal Scene::kStep = dReal(1) / dReal(60);

// Sets up an empty world; the derived constructors add ground, bodies and joints. A w or warm
// start of 0 or less is not passed on, which leaves the world's own setting in place, while the
// iteration count is set in every case.
Scene::Scene(const char* name, const Options& opt) : name_(name), opt_(opt) {
    world_ = dWorldCreate();
    dWorldSetGravity(world_, 0, dReal(-9.81), 0);
    dWorldSetQuickStepNumIterations(world_, opt.iterations);
    if (opt.w > 0) dWorldSetQuickStepW(world_, dReal(opt.w));
    if (opt.warmStart > 0) dWorldSetQuickStepWarmStart(world_, dReal(opt.warmStart));
    space_ = dHashSpaceCreate(nullptr);
    contacts_ = dJointGroupCreate(0);
}

// The contact group goes first, while the world its joints were created in still exists, and the
// geoms go before the bodies they are attached to.
Scene::~Scene() {
    dJointGroupDestroy(contacts_);
    dSpaceDestroy(space_); // destroys its geoms
    dWorldDestroy(world_); // destroys its bodies and joints
}

void Scene::makeGround() {
    if (opt_.ground == Ground::Plane) {
        dCreatePlane(space_, 0, 1, 0, 0);
    } else {
        // The box is 1 thick and centred at -0.5, so its top face lies at y = 0, the same height
        // as the plane. Start heights and sink limits therefore hold for both grounds. It gets no
        // body, which is what makes it static.
        dGeomID g = dCreateBox(space_, 100, 1, 100);
        dGeomSetPosition(g, 0, dReal(-0.5), 0);
    }
}

// A mass above 0 is taken as the total mass; otherwise the mass follows from kDensity. bodies_ and
// halfSides_ must grow together, because fillCommonSanity() reads both with one index.
dBodyID Scene::addBox(dReal side, dReal x, dReal y, dReal z, dReal mass) {
    dBodyID b = dBodyCreate(world_);
    dMass m;
    if (mass > 0)
        dMassSetBoxTotal(&m, mass, side, side, side);
    else
        dMassSetBox(&m, kDensity, side, side, side);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    dGeomID g = dCreateBox(space_, side, side, side);
    dGeomSetBody(g, b);
    bodies_.push_back(b);
    halfSides_.push_back(side / 2);
    return b;
}

dBodyID Scene::addSphere(dReal radius, dReal x, dReal y, dReal z, bool withGeom) {
    dBodyID b = dBodyCreate(world_);
    dMass m;
    dMassSetSphere(&m, kDensity, radius);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    // Without a geom the body is unknown to the space: it has mass and can be jointed, but the
    // collision pass never reports it.
    if (withGeom) {
        dGeomID g = dCreateSphere(space_, radius);
        dGeomSetBody(g, b);
    }
    bodies_.push_back(b);
    // The negative sign marks the entry as a sphere; fillCommonSanity() tells the two shapes apart
    // by it.
    halfSides_.push_back(-radius);
    return b;
}

// Called by dSpaceCollide for each candidate pair, with the scene as data. The joints it makes
// live in contacts_ until step() empties the group after the world step.
void Scene::nearCallback(void* data, dGeomID o1, dGeomID o2) {
    Scene* s = static_cast<Scene*>(data);
    dBodyID b1 = dGeomGetBody(o1);
    dBodyID b2 = dGeomGetBody(o2);
    if (!b1 && !b2) return;

    dContact contact[kMaxContacts];
    // dCollide fills only the geom part of each contact; the stride of sizeof(dContact) makes it
    // land in successive array elements. The surface part is filled in below, before the joint is
    // created.
    const int n = dCollide(o1, o2, kMaxContacts, &contact[0].geom, sizeof(dContact));
    // The timer starts after dCollide, so the contacts stage covers joint creation and not the
    // narrow collision test. With timing off the clock is not read at all, which keeps its cost
    // out of the pass.
    const auto t0 = s->timeContacts_ ? Clock::now() : Clock::time_point();
    for (int i = 0; i < n; ++i) {
        zscene::sceneSurface(contact[i]);
        dJointID j = dJointCreateContact(s->world_, s->contacts_, &contact[i]);
        dJointAttach(j, b1, b2);
    }
    if (s->timeContacts_) s->stages_.contacts += msSince(t0);
    if (s->recordContacts_) dRecorderAddContacts(s->recorder_, &contact[0].geom, n, sizeof(dContact));
    s->lastContacts_ += n;
}

// Advances one frame of kStep. Each substep runs collision, solver and group emptying in that
// order: the solver needs the fresh contact joints, and they must be gone before the next pass
// adds new ones. With 2 substeps, h is 1/120 s.
void Scene::step() {
    const int n = opt_.substeps > 1 ? opt_.substeps : 1;
    const dReal h = kStep / n;
    for (int i = 0; i < n; ++i) {
        // Reset for every substep, so after the frame the count is that of the last substep alone.
        lastContacts_ = 0;
        // Only the last substep hands its contacts to the recorder, so a frame gets one set of
        // contacts and not one per substep.
        recordContacts_ = recorder_ && i == n - 1;
        const double before = stages_.contacts;
        const auto t0 = Clock::now();
        dSpaceCollide(space_, this, &Scene::nearCallback);
        const auto t1 = Clock::now();
        if (opt_.stepper == Stepper::Quick)
            dWorldQuickStep(world_, h);
        else
            dWorldStep(world_, h);
        const auto t2 = Clock::now();
        dJointGroupEmpty(contacts_);
        const auto t3 = Clock::now();
        // The callback adds its joint time to stages_.contacts while the pass runs, so that growth
        // is taken off here to avoid counting it twice: a pass of 2.0 ms with 0.5 ms of joint work
        // adds 1.5 ms. With contact timing off the growth is 0 and joint work stays in the
        // collision figure.
        stages_.collision += msBetween(t0, t1) - (stages_.contacts - before);
        stages_.step += msBetween(t1, t2);
        // Emptying the group is booked as contact work too, whether or not timeContacts_ is set.
        stages_.contacts += msBetween(t2, t3);
    }
    // Counted once per frame, not per substep, so a stage total divided by frames is the time per
    // frame.
    stages_.frames++;
}

// Fills the figures shared by the scenes. With no bodies the extremes keep their infinite start
// values and meanY is 0.
void Scene::fillCommonSanity(Sanity& s) const {
    s.bodies = int(bodies_.size());
    s.enabled = 0;
    s.maxY = -HUGE_VAL;
    s.minY = HUGE_VAL;
    s.lowestPoint = HUGE_VAL;
    double sumY = 0;
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
        dBodyID b = bodies_[i];
        const dReal* p = dBodyGetPosition(b);
        const dReal* R = dBodyGetRotation(b);
        const dReal* v = dBodyGetLinearVel(b);
        const dReal* w = dBodyGetAngularVel(b);
        // This flag is what reveals a NaN: std::max and std::min below keep their old value when
        // the new one is NaN, so the extremes can still look normal.
        if (!finite3(p) || !finite3(v) || !finite3(w)) s.finite = false;
        if (dBodyIsEnabled(b)) s.enabled++;
        s.maxY = std::max(s.maxY, double(p[1]));
        s.minY = std::min(s.minY, double(p[1]));
        sumY += p[1];
        s.maxSpeed = std::max(s.maxSpeed, length3(v));
        // Lowest point: a sphere's bottom, or a box's lowest corner, whose
        // depth below the centre is the half side times the sum of the
        // vertical components of the three body axes.
        const dReal h = halfSides_[i];
        double low;
        if (h < 0) {
            low = p[1] + h;
        } else {
            // R[4] to R[6] are the second row of the rotation, the y components of the body axes.
            // An upright box gives a sum of 1 and low = y - h; tilted 45 degrees about one
            // horizontal axis it gives about 1.414.
            low = p[1] - h * (std::fabs(R[4]) + std::fabs(R[5]) + std::fabs(R[6]));
        }
        s.lowestPoint = std::min(s.lowestPoint, low);
    }
    s.meanY = bodies_.empty() ? 0 : sumY / double(bodies_.size());
}

Sanity Scene::sanity() const {
    Sanity s;
    fillCommonSanity(s);
    return s;
}

namespace {

// ---- pile ----

class Pile : public Scene {
  public:
    // Builds n by n columns of n boxes, centred on the origin. The 0.6 pitch leaves gaps of 0.1
    // between boxes of side 0.5, and the lowest layer starts with its underside at 0.75, so the
    // boxes fall before they stack. With n = 10 the columns run from -2.7 to 2.7.
    explicit Pile(const Options& opt) : Scene("pile", opt), n_(opt.size > 0 ? opt.size : 10) {
        makeGround();
        const dReal side = dReal(0.5);
        const dReal mid = dReal(n_ - 1) / 2;
        for (int ix = 0; ix < n_; ++ix)
            for (int iy = 0; iy < n_; ++iy)
                for (int iz = 0; iz < n_; ++iz) {
                    addBox(side, dReal(0.6) * (ix - mid), dReal(1.0) + dReal(0.6) * iy,
                           dReal(0.6) * (iz - mid));
                    column_.push_back(ix * n_ + iz);
                }
    }

    // A stack stands when the highest of its own boxes is within 10 cm of
    // the height of n boxes resting on each other. Standing stacks may have
    // slid a little as a whole; the largest horizontal drift of a box from
    // its column's axis is reported on its own.
    Sanity sanity() const override {
        Sanity s;
        fillCommonSanity(s);
        const int stacks = n_ * n_;
        std::vector<double> top(std::size_t(stacks), -HUGE_VAL);
        const double mid = (n_ - 1) / 2.0;
        s.stackDrift = 0;
        for (std::size_t i = 0; i < bodies_.size(); ++i) {
            const dReal* p = dBodyGetPosition(bodies_[i]);
            const int col = column_[i];
            // Undoes the ix * n + iz packing. For n = 10, column 37 is ix 3 and iz 7, so its axis
            // is at x = -0.9, z = 1.5. The pitch must match the constructor's.
            const double cx = 0.6 * (col / n_ - mid);
            const double cz = 0.6 * (col % n_ - mid);
            s.stackDrift = std::max(s.stackDrift, std::hypot(p[0] - cx, p[2] - cz));
            top[std::size_t(col)] = std::max(top[std::size_t(col)], double(p[1]));
        }
        // Centre height of the top box in a settled stack: 4.75 for n = 10. If the top box has
        // fallen off, the next one is at 4.25, well outside the 0.1 tolerance.
        const double standingTop = 0.5 * n_ - 0.25;
        s.stacks = stacks;
        s.stacksStanding = 0;
        for (int c = 0; c < stacks; ++c)
            if (std::fabs(top[std::size_t(c)] - standingTop) < 0.1) s.stacksStanding++;
        return s;
    }

    std::string failure(const Sanity& s) const override {
        // Tested first because comparisons with NaN are false, so the limits below could pass on a
        // broken state.
        if (!s.finite) return "non-finite pose or velocity";
        if (s.stacksStanding != s.stacks) return "not every stack stands";
        if (s.lowestPoint < -0.01) return "a box sank more than 1 cm into the ground";
        return "";
    }

  private:
    int n_;
    std::vector<int> column_; // per body: ix * n + iz
};

// ---- pyramid ----

class Pyramid : public Scene {
  public:
    // Level k holds levels_ - k boxes, resting exactly on the level below. Centring every row
    // shifts it by half a pitch, so each box straddles two beneath it. 20 levels make 210 boxes, 8
    // make 36.
    explicit Pyramid(const Options& opt)
        : Scene("pyramid", opt), levels_(opt.size > 0 ? opt.size : 20) {
        makeGround();
        for (int k = 0; k < levels_; ++k) {
            const int n = levels_ - k;
            for (int j = 0; j < n; ++j) {
                dBodyID b = addBox(1, dReal(1.05) * (j - dReal(n - 1) / 2), dReal(0.5) + k, 0);
                // The last level has a single box, so this runs once and fixes the reference for
                // topDrift.
                if (k == levels_ - 1) {
                    top_ = b;
                    const dReal* p = dBodyGetPosition(b);
                    for (int i = 0; i < 3; ++i)
                        topStart_[i] = p[i];
                }
            }
        }
    }

    Sanity sanity() const override {
        Sanity s;
        fillCommonSanity(s);
        const dReal* p = dBodyGetPosition(top_);
        const dReal d[3] = {p[0] - topStart_[0], p[1] - topStart_[1], p[2] - topStart_[2]};
        s.topDrift = length3(d);
        return s;
    }

    std::string failure(const Sanity& s) const override {
        if (!s.finite) return "non-finite pose or velocity";
        if (s.topDrift > 0.05) return "the top box moved more than 5 cm";
        if (s.lowestPoint < -0.01) return "a box sank more than 1 cm into the ground";
        return "";
    }

  private:
    int levels_;
    dBodyID top_ = nullptr;
    dReal topStart_[3] = {0, 0, 0};
};

// ---- heavy ----

// A box of 100 kg resting on a box of 1 kg, both of side 0.5 m, on the
// ground: a mass ratio of 100 across one contact.
class Heavy : public Scene {
  public:
    // The centres start at 0.25 and 0.75, so the boxes touch from the first step and nothing has
    // to fall. The drift of the upper box is reported through topDrift, as for the pyramid.
    explicit Heavy(const Options& opt) : Scene("heavy", opt) {
        makeGround();
        const dReal side = dReal(0.5);
        addBox(side, 0, side / 2, 0, 1);
        heavy_ = addBox(side, 0, side * 3 / 2, 0, 100);
        const dReal* p = dBodyGetPosition(heavy_);
        for (int i = 0; i < 3; ++i)
            start_[i] = p[i];
    }

    Sanity sanity() const override {
        Sanity s;
        fillCommonSanity(s);
        const dReal* p = dBodyGetPosition(heavy_);
        const dReal d[3] = {p[0] - start_[0], p[1] - start_[1], p[2] - start_[2]};
        s.topDrift = length3(d);
        return s;
    }

    std::string failure(const Sanity& s) const override {
        if (!s.finite) return "non-finite pose or velocity";
        if (s.topDrift > 0.05) return "the heavy box moved more than 5 cm";
        return "";
    }

  private:
    dBodyID heavy_ = nullptr;
    dReal start_[3] = {0, 0, 0};
};

// ---- chain ----

class Chain : public Scene {
  public:
    // A horizontal chain with one fixed end and one free end. It has no ground and its spheres
    // have no geoms, so no contacts arise and the ball joints are the only constraints.
    explicit Chain(const Options& opt) : Scene("chain", opt), n_(opt.size > 0 ? opt.size : 100) {
        const dReal r = dReal(0.1);
        const dReal y = 30;
        for (int i = 0; i < n_; ++i)
            addSphere(r, dReal(0.2) * i + r, y, 0, false);
        for (int k = 0; k < n_; ++k) {
            // Created outside contacts_, so the emptying of that group after each substep leaves
            // these joints alone.
            dJointID j = dJointCreateBall(world_, nullptr);
            if (k == 0)
                dJointAttach(j, bodies_[0], nullptr);
            else
                dJointAttach(j, bodies_[std::size_t(k - 1)], bodies_[std::size_t(k)]);
            // Joint k sits midway between its spheres: for k = 3 the centres are at 0.5 and 0.7
            // and the anchor at 0.6. Joint 0 pins the first sphere to the world at x = 0.
            dJointSetBallAnchor(j, dReal(0.2) * k, y, 0);
            joints_.push_back(j);
        }
    }

    Sanity sanity() const override {
        Sanity s;
        fillCommonSanity(s);
        s.maxJointGap = 0;
        for (dJointID j : joints_) {
            dVector3 a1, a2;
            dJointGetBallAnchor(j, a1);
            dJointGetBallAnchor2(j, a2);
            const dReal d[3] = {a1[0] - a2[0], a1[1] - a2[1], a1[2] - a2[2]};
            // The two anchors are the same joint point as seen from either side, so their distance
            // is the error the solver left.
            s.maxJointGap = std::max(s.maxJointGap, length3(d));
        }
        return s;
    }

    // The exact stepper must hold every joint within 1 cm; the iterative one
    // within 10 cm.
    std::string failure(const Sanity& s) const override {
        if (!s.finite) return "non-finite pose or velocity";
        const double limit = opt_.stepper == Stepper::Direct ? 0.01 : 0.10;
        if (s.maxJointGap > limit) return "a joint came apart";
        return "";
    }

  private:
    int n_;
    std::vector<dJointID> joints_;
};

} // namespace

Scene* makePile(const Options& opt) {
    return new Pile(opt);
}
Scene* makePyramid(const Options& opt) {
    return new Pyramid(opt);
}
Scene* makeChain(const Options& opt) {
    return new Chain(opt);
}
Scene* makeHeavy(const Options& opt) {
    return new Heavy(opt);
}

// The caller owns the returned scene. An unknown name gives nullptr.
Scene* makeScene(const std::string& name, const Options& opt) {
    if (name == "pile") return makePile(opt);
    if (name == "pyramid") return makePyramid(opt);
    if (name == "chain") return makeChain(opt);
    if (name == "heavy") return makeHeavy(opt);
    return nullptr;
}

double Timing::median() const {
    if (ms.empty()) return 0;
    // Sorts a copy, so ms keeps its frame order.
    std::vector<double> v(ms);
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// For 600 samples the rank is 570, so v[569] is returned; for 10 samples the rank is 10, the
// largest one.
double Timing::p95() const {
    if (ms.empty()) return 0;
    std::vector<double> v(ms);
    std::sort(v.begin(), v.end());
    // Nearest rank.
    std::size_t rank = std::size_t(std::ceil(0.95 * double(v.size())));
    if (rank < 1) rank = 1;
    return v[rank - 1];
}

Timing run(Scene& scene, int steps) {
    Timing t;
    // A negative count would turn into a huge size in the cast, so it reserves nothing, and the
    // loop does not run.
    t.ms.reserve(std::size_t(steps > 0 ? steps : 0));
    for (int i = 0; i < steps; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        scene.step();
        const auto t1 = std::chrono::steady_clock::now();
        t.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return t;
}

// Like run(), but writes a frame to rec after each step. The write falls outside the timed span,
// while handing over contacts happens inside step() and is timed. A failed write ends the
// recording, not the run: t still gets a time for every step, and the result is false.
bool runRecorded(Scene& scene, int steps, dRecorderID rec, Timing& t) {
    t.ms.clear();
    t.ms.reserve(std::size_t(steps > 0 ? steps : 0));
    scene.setRecorder(rec);
    bool ok = true;
    for (int i = 0; i < steps; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        scene.step();
        const auto t1 = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        t.ms.push_back(ms);
        if (ok && dRecorderWriteFrame(rec, scene.world(), scene.space(), (i + 1) * Scene::kStep, ms / 1000) != dRecorderOk) {
            ok = false;
            scene.setRecorder(nullptr);
        }
    }
    // Detached on success as well, so the scene does not keep using a recorder that belongs to the
    // caller.
    scene.setRecorder(nullptr);
    return ok;
}

} // namespace zscene
