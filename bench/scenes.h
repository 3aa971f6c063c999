// The benchmark scenes (pile, pyramid, chain), built with the public
// interface only, so that the benchmark, the plain scene program and the
// tests run exactly the same host code.
//
// Common set-up: y up, gravity (0, -9.81, 0), steps of 1/60 s, density
// 1000 kg/m^3, a hash space with default levels, up to 4 contacts per geom
// pair with dContactApprox1 and mu 0.5, no bounce, auto-disable and damping
// off. The ground is the plane y = 0 unless the options ask for the static
// box of sides (100, 1, 100) centred at (0, -0.5, 0) (same top face).
#ifndef ZARVO_BENCH_SCENES_H
#define ZARVO_BENCH_SCENES_H

#include <string>
#include <vector>
#include <zarvo/zarvo.h>

namespace zscene {

// Contacts asked of each geom pair, and the surface each contact gets.
constexpr int kMaxContacts = 4;
inline void sceneSurface(dContact& c) {
    c.surface = dSurfaceParameters{};
    c.surface.mode = dContactApprox1;
    c.surface.mu = dReal(0.5);
}

enum class Stepper { Quick, Direct };
enum class Ground { Plane, Box };

struct Options {
    Stepper stepper = Stepper::Quick;
    int iterations = 20;  // sweeps of the iterative stepper
    double w = 0;         // its over-relaxation factor; 0: the world default
    double warmStart = 0; // its warm start ratio (0: none, the world default)
    Ground ground = Ground::Plane;
    int size = 0; // scene size; 0: the standard size of the scene
    // World steps per frame of 1/60 s, each with its own collision pass. The
    // standard scenes take one; hosts that need stiffer joints than one step
    // per frame gives take several.
    int substeps = 1;
};

// Figures over the dynamic bodies after a run.
struct Sanity {
    int bodies = 0;
    int enabled = 0;
    double maxY = 0, meanY = 0, minY = 0; // of the centres
    double maxSpeed = 0;                  // largest linear speed
    double lowestPoint = 0;               // lowest box corner or sphere bottom
    bool finite = true;                   // no NaN or infinity in any pose or velocity
    // Per scene (-1 where they do not apply).
    int stacks = -1, stacksStanding = -1; // pile
    double stackDrift = -1;  // pile: largest horizontal offset of a box from its column
    double topDrift = -1;    // pyramid, heavy: top box distance from its start
    double maxJointGap = -1; // chain: largest ball-joint separation
};

// Time spent in each stage of the frames stepped so far, in milliseconds.
struct StageTimes {
    double collision = 0; // dSpaceCollide with dCollide, less the contact joints
    double contacts = 0;  // making and attaching contact joints, emptying their group
    double step = 0;      // the world step
    int frames = 0;
};

class Scene {
  public:
    virtual ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // One whole frame: for each substep, a collision pass with contact
    // joints, a world step, the contact group emptied.
    void step();
    // Contacts made in the last step.
    int lastContacts() const { return lastContacts_; }
    int bodyCount() const { return int(bodies_.size()); }
    const char* name() const { return name_; }
    dWorldID world() const { return world_; }
    dSpaceID space() const { return space_; }
    // Hands each frame's contacts (those of its last substep) to the
    // recorder; null stops that.
    void setRecorder(dRecorderID rec) { recorder_ = rec; }
    // Stage times accumulate over the frames stepped. The contact joints'
    // share of the collision pass needs a clock reading per geom pair (a few
    // per cent of the pile's frame), so it is measured only on request;
    // otherwise it counts as collision, and only the emptying of the group
    // counts as contacts.
    void timeContactJoints(bool on) { timeContacts_ = on; }
    const StageTimes& stageTimes() const { return stages_; }

    virtual Sanity sanity() const;
    // A one-line verdict on the scene's own success criterion; empty when the
    // scene passed.
    virtual std::string failure(const Sanity& s) const = 0;

    static const dReal kStep;

  protected:
    Scene(const char* name, const Options& opt);
    // A box of the standard density, or of the given mass.
    dBodyID addBox(dReal side, dReal x, dReal y, dReal z, dReal mass = 0);
    dBodyID addSphere(dReal radius, dReal x, dReal y, dReal z, bool withGeom);
    void makeGround();
    void fillCommonSanity(Sanity& s) const;

    const char* name_;
    Options opt_;
    dWorldID world_ = nullptr;
    dSpaceID space_ = nullptr;
    dJointGroupID contacts_ = nullptr;
    std::vector<dBodyID> bodies_;
    std::vector<dReal> halfSides_; // per body: half box side, or -radius for spheres
    int lastContacts_ = 0;
    dRecorderID recorder_ = nullptr;
    bool recordContacts_ = false;
    bool timeContacts_ = false;
    StageTimes stages_;

  private:
    static void nearCallback(void* data, dGeomID o1, dGeomID o2);
};

// 1000 boxes of side 0.5 m in a 10 x 10 x 10 grid falling into 100 stacks.
// size: boxes per edge of the grid (default 10).
Scene* makePile(const Options& opt);
// 20 levels of 1 m boxes, 210 in all. size: levels (default 20).
Scene* makePyramid(const Options& opt);
// 100 spheres of radius 0.1 joined by ball joints, hanging from the world at
// one end, released horizontally. size: spheres (default 100).
Scene* makeChain(const Options& opt);
// A box of 100 kg (side 0.5 m) resting on a box of 1 kg (side 0.5 m) on the
// ground.
Scene* makeHeavy(const Options& opt);
// By name: "pile", "pyramid", "chain" or "heavy"; null for another name.
Scene* makeScene(const std::string& name, const Options& opt);

// Per-step wall times of a run, in milliseconds, and their order statistics.
struct Timing {
    std::vector<double> ms;
    double median() const;
    double p95() const;
};

// Steps the scene `steps` times, timing each whole step. With a recorder,
// each frame is also written to it (its contacts too), outside the timing;
// the result is then false if a write failed.
Timing run(Scene& scene, int steps);
bool runRecorded(Scene& scene, int steps, dRecorderID rec, Timing& t);

} // namespace zscene

#endif
