// The user guide's programs, run as a user runs them: each example is
// started, the figures it prints are read back and held to what a sound
// engine gives (a ball at rest on the ground, the commanded speed, the turn
// the steering geometry asks for, the arm's own geometry), and its recording
// is read back with the tests' own reader.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "record/replay_reader.h"

namespace {

struct Output {
    int status; // the exit status, or -1 when the program did not exit
    std::string out;
};

// Runs program with args and returns what it printed (both streams).
Output run(const std::string& program, const std::string& args) {
    const std::string command = "'" + program + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "cannot start " + program};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    const int st = pclose(pipe);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The number after "<label>: " on the line that starts with it (after
// spaces); NaN, with a failure, when there is none.
double figure(const Output& r, const std::string& label) {
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, label.size() + 2, label + ": ") != 0)
            continue;
        const char* text = line.c_str() + start + label.size() + 2;
        char* end = nullptr;
        const double v = std::strtod(text, &end);
        if (end != text) return v;
    }
    ADD_FAILURE() << "no figure \"" << label << "\" in:\n" << r.out;
    return NAN;
}

// The n-th number after the label on its line (the first is figure()).
double figureAfter(const Output& r, const std::string& label, const std::string& word) {
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, label.size() + 2, label + ": ") != 0)
            continue;
        const std::size_t at = line.find(word, start);
        if (at == std::string::npos) break;
        return std::strtod(line.c_str() + at + word.size(), nullptr);
    }
    ADD_FAILURE() << "no \"" << word << "\" after \"" << label << "\" in:\n" << r.out;
    return NAN;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string tempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/zarvo_example_" + std::to_string(getpid()) +
           "_" + name;
}

// ---- the first program ----

TEST(FirstProgram, TheBallComesToRestOnTheGround) {
    const Output r = run(ZARVO_FIRST_EXE, "");
    ASSERT_EQ(r.status, 0) << r.out;
    // The lines "t = T s  z = Z m"; the last two, after the bounces, at rest
    // with the centre one radius (0.1 m) above the plane.
    std::istringstream lines(r.out);
    std::vector<double> z;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("z = ");
        if (at != std::string::npos) z.push_back(std::strtod(line.c_str() + at + 4, nullptr));
    }
    ASSERT_EQ(z.size(), 4u) << r.out;
    EXPECT_LT(z[0], 1.0); // it fell
    EXPECT_NEAR(z[2], 0.1, 0.0015);
    EXPECT_NEAR(z[3], 0.1, 0.0015);
}

TEST(FirstProgram, TheGuideShowsItAndItsOutputWordForWord) {
    const std::string program = readText(ZARVO_SOURCE_DIR "/examples/first.c");
    const std::string guide = readText(ZARVO_SOURCE_DIR "/docs/guide.md");
    ASSERT_FALSE(program.empty());
    EXPECT_NE(guide.find("```c\n" + program + "```\n"), std::string::npos)
        << "docs/guide.md must show examples/first.c exactly, in a ```c block";
    // And what it prints, as the guide shows it.
    const Output r = run(ZARVO_FIRST_EXE, "");
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(guide.find("\n    " + line + "\n"), std::string::npos) << line;
}

// The guide's Python version of the first program prints the same lines.
TEST(FirstProgram, ThePythonVersionInTheGuidePrintsTheSame) {
#ifndef ZARVO_PYTHON
    GTEST_SKIP() << "the Python package is not built";
#else
    const std::string guide = readText(ZARVO_SOURCE_DIR "/docs/guide.md");
    const std::size_t start = guide.find("```python\n");
    ASSERT_NE(start, std::string::npos) << "no ```python block in docs/guide.md";
    const std::size_t end = guide.find("```\n", start + 10);
    ASSERT_NE(end, std::string::npos);
    const std::string path = tempPath("first.py");
    std::ofstream(path) << guide.substr(start + 10, end - start - 10);
    const Output py = run("/usr/bin/env", std::string("PYTHONPATH='") + ZARVO_PYTHONPATH + "' '" +
                                              ZARVO_PYTHON + "' -B '" + path + "'");
    std::remove(path.c_str());
    const Output c = run(ZARVO_FIRST_EXE, "");
    ASSERT_EQ(py.status, 0) << py.out;
    EXPECT_EQ(py.out, c.out);
#endif
}

// ---- the three scenes, under each stepper ----

struct Stepper {
    const char* name;
    const char* option;
};
// The direct stepper, and the iterative one as the guide advises for jointed
// bodies (the examples' --iterative: warm starting, 40 sweeps; 20 for the
// ragdoll).
const Stepper kSteppers[] = {{"direct", ""}, {"iterative", "--iterative"}};
// And for the ragdoll also the iterative stepper's documented defaults, under
// which resting jointed bodies must stay at rest too.
const Stepper kRagdollSteppers[] = {
    {"direct", ""},
    {"iterative", "--iterative"},
    {"iterative_defaults", "--iterative --iterations 20 --warm-start 0"}};
void PrintTo(const Stepper& s, std::ostream* os) {
    *os << s.name;
}

class CarExample : public ::testing::TestWithParam<Stepper> {};

// Drives straight at 5 m/s, then steers the front wheels 0.25 rad left.
TEST_P(CarExample, DrivesSteersAndKeepsItsWheelsOnTheGround) {
    const Output r = run(ZARVO_CAR_EXE, std::string("--quiet ") + GetParam().option);
    ASSERT_EQ(r.status, 0) << r.out;
    const double commanded = figureAfter(r, "forward speed", "commanded ");
    EXPECT_NEAR(figure(r, "forward speed"), commanded, 0.05 * commanded) << r.out;
    // A turn to the left is a positive yaw rate, close to what the wheels'
    // geometry gives (speed tan(steer) / wheelbase) less what the tyres slip.
    const double yaw = figure(r, "yaw rate");
    const double geometric = figureAfter(r, "yaw rate", "(");
    EXPECT_GT(yaw, 0.6 * geometric) << r.out;
    EXPECT_LT(yaw, 1.1 * geometric) << r.out;
    // No wheel sinks into the ground, and on average none floats above it.
    EXPECT_LT(figure(r, "deepest wheel penetration"), 0.03) << r.out;
    EXPECT_LT(std::fabs(figure(r, "mean wheel clearance")), 0.01) << r.out;
    EXPECT_LT(figure(r, "rear wheel steering drift"), 0.01) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Steppers, CarExample, ::testing::ValuesIn(kSteppers),
                         [](const auto& info) { return std::string(info.param.name); });

// Why the guide asks for finite rotation on wheels: without it the fast
// spin tilts the axle, and locked wheels steer by themselves.
TEST(CarExample, WheelsWithoutFiniteRotationSteerByThemselves) {
    const Output with = run(ZARVO_CAR_EXE, "--quiet");
    const Output without = run(ZARVO_CAR_EXE, "--quiet --no-finite-rotation");
    ASSERT_EQ(with.status, 0) << with.out;
    ASSERT_EQ(without.status, 0) << without.out;
    const double drift = figure(without, "rear wheel steering drift");
    EXPECT_GT(drift, 0.005) << without.out;
    EXPECT_GT(drift, 5 * figure(with, "rear wheel steering drift"));
}

class RagdollExample : public ::testing::TestWithParam<Stepper> {};

// Ten seconds: it lands on the stairs within two; it must be asleep by eight.
TEST_P(RagdollExample, JointsHoldAndItComesToRest) {
    const Output r =
        run(ZARVO_RAGDOLL_EXE, std::string("--quiet --steps 600 ") + GetParam().option);
    ASSERT_EQ(r.status, 0) << r.out;
    // Hard landings open the joints briefly (at 60 steps per second); at
    // rest they are closed and every angle is back within its stops.
    EXPECT_LT(figure(r, "widest joint gap"), 0.06) << r.out;
    EXPECT_LT(figure(r, "widest joint gap at the end"), 0.001) << r.out;
    EXPECT_LT(figure(r, "furthest past a stop at the end"), 0.01) << r.out;
    // Nothing is pushed into the floor: the thinnest capsule's radius is
    // 0.045 m.
    EXPECT_GT(figure(r, "lowest body centre"), 0.04) << r.out;
    EXPECT_EQ(figure(r, "bodies asleep at the end"), 11) << r.out;
    EXPECT_LT(figure(r, "at rest from"), 8) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Steppers, RagdollExample, ::testing::ValuesIn(kRagdollSteppers),
                         [](const auto& info) { return std::string(info.param.name); });

class ArmExample : public ::testing::TestWithParam<Stepper> {};

// Five poses with the box; the box's place at each pose is the arm's
// geometry (closed form) at the commanded angles.
TEST_P(ArmExample, TracksItsPathAndHoldsTheBox) {
    const Output r = run(ZARVO_ARM_EXE, std::string("--quiet ") + GetParam().option);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(figure(r, "poses reached"), 5) << r.out;
    EXPECT_LT(figure(r, "largest path error"), 0.01) << r.out;
    EXPECT_LT(figure(r, "largest error holding a pose"), 0.002) << r.out;
    EXPECT_LT(figure(r, "box from its place at the poses"), 0.005) << r.out;
    EXPECT_LT(figure(r, "box moved in the gripper"), 0.002) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Steppers, ArmExample, ::testing::ValuesIn(kSteppers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what every example shares ----

struct Example {
    const char* name;
    const char* program;
    std::size_t geoms;  // bodies' geoms and the static ones
    std::size_t meshes; // triangle meshes and heightfields
};
const Example kExamples[] = {
    {"car", ZARVO_CAR_EXE, 6, 1},          // heightfield, chassis, four wheels
    {"ragdoll", ZARVO_RAGDOLL_EXE, 13, 1}, // stairs, floor, eleven capsules
    {"arm", ZARVO_ARM_EXE, 5, 0},          // floor, three links, the box
};

TEST(Examples, RecordEveryFrameForTheViewer) {
    for (const Example& e : kExamples) {
        SCOPED_TRACE(e.name);
        const std::string path = tempPath(e.name);
        const Output r = run(e.program, "--quiet --steps 30 --record '" + path + "'");
        EXPECT_EQ(r.status, 0) << r.out;
        const rr::Replay replay = rr::readFile(path);
        std::remove(path.c_str());
        EXPECT_EQ(replay.error, "");
        EXPECT_TRUE(replay.ended);
        EXPECT_FALSE(replay.corrupt || replay.cutShort);
        EXPECT_EQ(replay.frames.size(), 30u);
        EXPECT_EQ(replay.geoms.size(), e.geoms);
        EXPECT_EQ(replay.meshes.size(), e.meshes);
    }
}

TEST(Examples, RefuseBadOptions) {
    for (const Example& e : kExamples) {
        SCOPED_TRACE(e.name);
        for (const char* args : {"--steps 0", "--steps x", "--steps", "--fast", "--iterations 0",
                                 "--warm-start 1.5", "--warm-start nan"}) {
            SCOPED_TRACE(args);
            const Output r = run(e.program, args);
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_NE(r.out.find("usage:"), std::string::npos) << r.out;
        }
    }
}

} // namespace
