// The world export: whole texts of small worlds written out by hand from the
// format's rules, the entry layout of every joint type, the mapping of each
// joint's limit motors to its numbered blocks, and numbers that read back as
// the doubles that were written.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dynamics/world.h"
#include "fixtures/reports.h"

namespace {

// Sixteen significant digits, one more than the export writes, so a value built from it reads back
// close to the original but need not be equal. The read-back test uses it as one of its inexact
// values.
const dReal kPi = 3.141592653589793;

// The export of w as a string, through a memory stream. The stream is still
// open after the export: `after` is written to it before it is closed.
std::string exportText(dWorldID w, const char* prefix = "", const char* after = "") {
    // The stream owns and grows this buffer, and data and size are dependable once the stream has
    // been flushed or closed. That is why the string is built after fclose. It takes size as its
    // length, so the copy does not stop at a zero byte.
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    dWorldExportDIF(w, f, prefix);
    std::fputs(after, f);
    std::fclose(f);
    std::string s(data, size);
    // open_memstream allocates with malloc and leaves the buffer to the caller after fclose, so it
    // is freed here once the string has its own copy.
    std::free(data);
    return s;
}

// The text of one top-level table: from the line starting with `head` to its
// closing "}\n" line.
std::string block(const std::string& text, const std::string& head) {
    // Callers pass the index with its brackets, as in "joint[0] = ". That keeps body[1] from
    // matching body[11], and it skips references such as {body[1]}, which have no " = " after
    // them. A head that is not in the text gives an empty string, which callers can test for.
    const size_t begin = text.find(head);
    if (begin == std::string::npos) return "";
    // A top-level table closes with a brace in the first column, while nested tables close with
    // tabs before the brace, so the first match is the end of this table. The three characters
    // added below keep that closing line, newline included, in the result.
    const size_t end = text.find("\n}\n", begin);
    return text.substr(begin, end + 3 - begin);
}

// The entries of a table at the first level of indentation, in order: the
// name, then "{n}" for a flat list of n values, "{}" for a nested table, or
// nothing for a scalar, a bare line or the joint's body list (which ends
// without a comma).
std::vector<std::string> entries(const std::string& table) {
    std::vector<std::string> out;
    // An empty table is harmless here: find returns npos, adding 1 wraps it to 0, and the loop
    // does not run, so the result is an empty list.
    size_t pos = table.find('\n') + 1; // past the constructor line
    while (pos < table.size()) {
        size_t eol = table.find('\n', pos);
        const std::string line = table.substr(pos, eol - pos);
        pos = eol + 1;
        // Keeps lines with exactly one leading tab. The closing brace of the table is too short, a
        // second tab means the line belongs to a nested table, and "\t}," is the end of such a
        // table. What nested tables hold is therefore not checked through this list, only that
        // they are there.
        if (line.size() < 2 || line[0] != '\t' || line[1] == '\t' || line == "\t},") continue;
        const size_t eq = line.find(" = ");
        // A line without " = " is kept whole apart from its tab. This is how the bare line
        // "unknown joint" gets into the list.
        if (eq == std::string::npos) {
            out.push_back(line.substr(1));
            continue;
        }
        std::string key = line.substr(1, eq - 1);
        const std::string value = line.substr(eq + 3);
        if (value == "{") {
            // A lone opening brace at the end of the line starts a nested table, so "limit = {"
            // becomes "limit{}".
            key += "{}";
        } else if (value[0] == '{' && value.back() == ',') {
            // Counting starts at 1 and adds one for each comma, including the one after the
            // closing brace. For "{0,0,1}," that is three commas and n = 4, so the key gets {3}.
            // The joint's body list has no comma at its end, fails the test above and stays plain
            // "body".
            int n = 1;
            for (char ch : value)
                if (ch == ',') ++n;
            key += "{" + std::to_string(n - 1) + "}"; // the trailing comma is no separator
        }
        out.push_back(key);
    }
    return out;
}

// The value of the first line "<tabs>name = value" after `from` in text,
// read as a real.
dReal realAfter(const std::string& text, const std::string& from, const std::string& name) {
    // A missing start or name gives NaN, which compares unequal to everything, so an EXPECT_EQ on
    // the result fails without a separate check. The search does not stop at the end of the block:
    // if the name is missing there, a later block's value is returned. Callers that look at
    // several blocks give each one a different value for that reason.
    const size_t start = text.find(from);
    if (start == std::string::npos) return NAN;
    const size_t at = text.find(name + " = ", start);
    if (at == std::string::npos) return NAN;
    // The 3 is the length of " = ". strtod stops at the comma after the number and also reads
    // "inf" and "-inf", which the tests of unset stops need.
    return std::strtod(text.c_str() + at + name.size() + 3, nullptr);
}

// Gives each test a new world and space. The expected texts depend on this: they contain the
// defaults of an untouched world, and they number bodies and joints from 0 counting just what the
// test itself made. A test that destroys the space early has to put another in its place, because
// TearDown destroys whatever the member holds.
class Export : public ::testing::Test {
  protected:
    void SetUp() override {
        dInitZARVO();
        world = dWorldCreate();
        space = dSimpleSpaceCreate(nullptr);
    }
    void TearDown() override {
        dSpaceDestroy(space);
        dWorldDestroy(world);
        dCloseZARVO();
    }
    dWorldID world = nullptr;
    dSpaceID space = nullptr;
};

// The text of a world nothing has been set on, with its default parameters. The body and joint
// tables are written even when they are empty. The tests that set no ERP or CFM expect the same
// 0.2 and 1e-10 again in their joints' stop and motor entries.
const char kEmptyWorld[] = "-- Dynamics Interchange Format v0.1\n"
                           "\n"
                           "world = dynamics.world {\n"
                           "\tgravity = {0,0,0},\n"
                           "\tZARVO = {\n"
                           "\t\tERP = 0.2,\n"
                           "\t\tCFM = 1e-10,\n"
                           "\t\tauto_disable = {\n"
                           "\t\t\tlinear_threshold = 0.01,\n"
                           "\t\t\tangular_threshold = 0.01,\n"
                           "\t\t\taverage_samples = 1,\n"
                           "\t\t\tidle_time = 0,\n"
                           "\t\t\tidle_steps = 10,\n"
                           "\t\t},\n"
                           "\t},\n"
                           "}\n"
                           "body = {}\n"
                           "joint = {}\n";

TEST_F(Export, EmptyWorldIsHeaderWorldTableAndTwoEmptyTables) {
    // The stream stays open and the text is complete in it before the
    // caller's next write.
    EXPECT_EQ(exportText(world, "", "NEXT"), std::string(kEmptyWorld) + "NEXT");
    // No prefix at all reads as an empty one.
    EXPECT_EQ(exportText(world, nullptr), kEmptyWorld);
}

// Every value differs from its default in kEmptyWorld, so a parameter that was not carried over
// shows up. A CFM of 0 is still written in the world table, unlike the optional softness entries
// of a joint's limit and motor, which disappear at 0.
TEST_F(Export, WorldParametersAsTheHostSetThem) {
    dWorldSetGravity(world, 0, 0, -9.81);
    dWorldSetERP(world, 0.5);
    dWorldSetCFM(world, 0);
    // Thresholds are kept squared; the text carries the values set.
    dWorldSetAutoDisableLinearThreshold(world, 0.3);
    dWorldSetAutoDisableAngularThreshold(world, 0.5);
    dWorldSetAutoDisableAverageSamplesCount(world, 7);
    dWorldSetAutoDisableTime(world, 2.5);
    dWorldSetAutoDisableSteps(world, 40);
    const std::string text = exportText(world);
    EXPECT_NE(text.find("world = dynamics.world {\n"
                        "\tgravity = {0,0,-9.81},\n"
                        "\tZARVO = {\n"
                        "\t\tERP = 0.5,\n"
                        "\t\tCFM = 0,\n"
                        "\t\tauto_disable = {\n"
                        "\t\t\tlinear_threshold = 0.3,\n"
                        "\t\t\tangular_threshold = 0.5,\n"
                        "\t\t\taverage_samples = 7,\n"
                        "\t\t\tidle_time = 2.5,\n"
                        "\t\t\tidle_steps = 40,\n"
                        "\t\t},\n"),
              std::string::npos)
        << text;
}

// A body with a box and a sphere, a ball joint and a hinge with stops and a
// motor, and a plane that belongs to no body (so is not written).
TEST_F(Export, HandBuiltWorldExactText) {
    dWorldSetGravity(world, 0, 0, -9.81);
    // The body is given no mass, so the expected text shows the default of mass 1 and an identity
    // inertia. Its orientation is left at identity as well, which makes the local anchors below
    // plain differences of positions.
    dBodyID b = dBodyCreate(world);
    dBodySetPosition(b, 1, 2, 3);
    dBodySetLinearVel(b, 0.5, 0, 0);
    // The accumulated force comes out as facc. No torque is added, and the expected text has no
    // tacc line, whereas a zero angular velocity is still written as avel.
    dBodyAddForce(b, 0, 0, -5);

    dGeomID sphere = dCreateSphere(space, 0.25);
    dGeomSetBody(sphere, b);
    // A value other than the default, so a category_bits line is expected for the sphere. That
    // line carries no comma at its end, and the expected text keeps it that way.
    dGeomSetCategoryBits(sphere, 5);
    dGeomID box = dCreateBox(space, 1, 2, 0.5);
    dGeomSetBody(box, b);
    dGeomDisable(box);
    dCreatePlane(space, 0, 0, 1, 0);

    dJointID ball = dJointCreateBall(world, nullptr);
    dJointAttach(ball, b, nullptr);
    // The body is at (1,2,3), so this anchor is (0,0,1) in the body's frame, which is anchor1.
    // With no second body, anchor2 is the world point (1,2,4) itself. The hinge anchor below lies
    // on the body's centre, which gives anchor1 = {0,0,0}.
    dJointSetBallAnchor(ball, 1, 2, 4);

    dJointID hinge = dJointCreateHinge(world, nullptr);
    dJointAttach(hinge, b, nullptr);
    dJointSetHingeAnchor(hinge, 1, 2, 3);
    dJointSetHingeAxis(hinge, 0, 0, 1);
    dJointSetHingeParam(hinge, dParamLoStop, -0.5);
    dJointSetHingeParam(hinge, dParamHiStop, 1.25);
    // A speed and a force limit other than zero make the vel and fmax lines appear in the motor
    // table. The slider test, which sets neither, expects a motor table without them.
    dJointSetHingeParam(hinge, dParamVel, 2);
    dJointSetHingeParam(hinge, dParamFMax, 10);

    // Lists are newest first: the box before the sphere, the hinge before
    // the ball. With the first body alone, qrel is its conjugate
    // orientation, whose negated zeros print as -0.
    const char expected[] = "-- Dynamics Interchange Format v0.1\n"
                            "\n"
                            "world = dynamics.world {\n"
                            "\tgravity = {0,0,-9.81},\n"
                            "\tZARVO = {\n"
                            "\t\tERP = 0.2,\n"
                            "\t\tCFM = 1e-10,\n"
                            "\t\tauto_disable = {\n"
                            "\t\t\tlinear_threshold = 0.01,\n"
                            "\t\t\tangular_threshold = 0.01,\n"
                            "\t\t\taverage_samples = 1,\n"
                            "\t\t\tidle_time = 0,\n"
                            "\t\t\tidle_steps = 10,\n"
                            "\t\t},\n"
                            "\t},\n"
                            "}\n"
                            "body = {}\n"
                            "body[0] = dynamics.body {\n"
                            "\tworld = world,\n"
                            "\tpos = {1,2,3},\n"
                            "\tq = {1,0,0,0},\n"
                            "\tlvel = {0.5,0,0},\n"
                            "\tavel = {0,0,0},\n"
                            "\tmass = 1,\n"
                            "\tI = {{1,0,0},{0,1,0},{0,0,1}},\n"
                            "\tZARVO = {\n"
                            "\t\tfacc = {0,0,-5},\n"
                            "\t},\n"
                            "\tgeometry = {\n"
                            "\t\t{\n"
                            "\t\t\tdisabled = 1,\n"
                            "\t\t\ttype = \"box\",\n"
                            "\t\t\tsides = {1,2,0.5},\n"
                            "\t\t},\n"
                            "\t\t{\n"
                            "\t\t\tcategory_bits = 5\n"
                            "\t\t\ttype = \"sphere\",\n"
                            "\t\t\tradius = 0.25,\n"
                            "\t\t},\n"
                            "\t},\n"
                            "}\n"
                            "joint = {}\n"
                            "joint[0] = dynamics.hinge_joint {\n"
                            "\tworld = world,\n"
                            "\tbody = {body[0]}\n"
                            "\tanchor1 = {0,0,0},\n"
                            "\tanchor2 = {1,2,3},\n"
                            "\taxis1 = {0,0,1},\n"
                            "\taxis2 = {0,0,1},\n"
                            "\tqrel = {1,-0,-0,-0},\n"
                            "\tlimit = {\n"
                            "\t\tlow_stop = -0.5,\n"
                            "\t\thigh_stop = 1.25,\n"
                            "\t\tZARVO = {\n"
                            "\t\t\tstop_erp = 0.2,\n"
                            "\t\t\tstop_cfm = 1e-10,\n"
                            "\t\t},\n"
                            "\t},\n"
                            "\tmotor = {\n"
                            "\t\tvel = 2,\n"
                            "\t\tfmax = 10,\n"
                            "\t\tZARVO = {\n"
                            "\t\t\tfudge_factor = 1,\n"
                            "\t\t\tnormal_cfm = 1e-10,\n"
                            "\t\t},\n"
                            "\t},\n"
                            "}\n"
                            "joint[1] = dynamics.ball_joint {\n"
                            "\tworld = world,\n"
                            "\tbody = {body[0]}\n"
                            "\tanchor1 = {0,0,1},\n"
                            "\tanchor2 = {1,2,4},\n"
                            "}\n";
    // Comparing the whole text pins the order of the tables and entries, the indentation and the
    // commas, including the lines that have none. A change in the format has to be made here by
    // hand too.
    EXPECT_EQ(exportText(world), expected);
}

TEST_F(Export, PrefixIsDataInFrontOfEveryTopLevelName) {
    dBodyID b1 = dBodyCreate(world);
    dBodyID b2 = dBodyCreate(world);
    dJointID j = dJointCreateBall(world, nullptr);
    dJointAttach(j, b1, b2);

    // Format directives in a prefix are copied, not interpreted; a prefix
    // longer than any internal buffer arrives whole.
    const std::vector<std::string> prefixes = {"%s%d%n.", std::string(20000, 'p') + "."};
    for (const std::string& p : prefixes) {
        // Ten characters are enough to tell the two prefixes apart, and they keep 20000 letters
        // out of a failure message.
        SCOPED_TRACE(p.substr(0, 10));
        const std::string text = exportText(world, p.c_str());
        // The prefix is expected right after the blank line that ends the header, so the header
        // line itself stays unprefixed.
        EXPECT_NE(text.find("\n\n" + p + "world = dynamics.world {\n"), std::string::npos);
        EXPECT_NE(text.find("}\n" + p + "body = {}\n" + p +
                            "body[0] = dynamics.body {\n\tworld = " + p + "world,\n"),
                  std::string::npos);
        EXPECT_NE(text.find("}\n" + p + "body[1] = dynamics.body {\n\tworld = " + p + "world,\n"),
                  std::string::npos);
        // b2 is newest, so it is body[0]; b1 is body[1].
        EXPECT_NE(text.find("}\n" + p + "joint = {}\n" + p + "joint[0] = dynamics.ball_joint {\n" +
                            "\tworld = " + p + "world,\n\tbody = {" + p + "body[1]," + p +
                            "body[0]}\n"),
                  std::string::npos);
        // Without the prefix no table name is left.
        EXPECT_EQ(text.find("\nworld"), std::string::npos);
        // The entry name body inside a joint follows a tab, not a newline, so it does not trip
        // this search. What it would find is a top-level table name written without the prefix.
        EXPECT_EQ(text.find("\nbody"), std::string::npos);
        EXPECT_EQ(text.find("= world,"), std::string::npos);
    }
}

TEST_F(Export, JointsNameTheirBodiesByTheNewTags) {
    dBodyID a = dBodyCreate(world);
    dBodyID b = dBodyCreate(world);
    dBodyID c = dBodyCreate(world); // body[0]; b is body[1], a body[2]
    // Stale tags, equal on all three bodies. If the export used the tags without renumbering them
    // first, the joints could not name the right bodies.
    for (dBodyID x : {a, b, c})
        x->tag = 77;

    struct Case {
        dBodyID first, second;
        const char* line;
    };
    const Case cases[] = {
        {a, c, "\tbody = {body[2],body[0]}\n"},
        {c, a, "\tbody = {body[0],body[2]}\n"},
        {a, nullptr, "\tbody = {body[2]}\n"},
        // Attached to its second body only: stored as body 1, no comma.
        {nullptr, b, "\tbody = {body[1]}\n"},
        {nullptr, nullptr, "\tbody = {}\n"},
    };
    for (const Case& k : cases) {
        dJointID j = dJointCreateBall(world, nullptr);
        dJointAttach(j, k.first, k.second);
        const std::string text = exportText(world);
        EXPECT_NE(block(text, "joint[0] = ").find(k.line), std::string::npos) << k.line;
        // Destroying the joint each round leaves the next case as the sole joint in the world, so
        // "joint[0] = " finds the one just made.
        dJointDestroy(j);
    }
    // The export leaves each body's index in its tag, counted from the newest: c was created last
    // and gets 0, a was created first and gets 2. The read-back test relies on this to find a
    // body's table.
    EXPECT_EQ(c->tag, 0);
    EXPECT_EQ(b->tag, 1);
    EXPECT_EQ(a->tag, 2);
}

// Each joint type's constructor line and entries, in order. "{n}" marks a
// list of n reals, "{}" a nested table.
struct JointCase {
    // The name as it stands between "dynamics." and "_joint" in the constructor line. A joint
    // written under another name gives an empty block, and the test stops there.
    const char* type;
    dJointID (*create)(dWorldID, dJointGroupID);
    std::vector<std::string> entries;
};

// Gives contact joints the same signature as the other create functions, so they fit the table
// below. The zeroed contact has no surface mode bits set, which leaves the four basic entries pos,
// normal, depth and mu.
dJointID createContact(dWorldID w, dJointGroupID g) {
    dContact c;
    std::memset(&c, 0, sizeof c);
    c.geom.normal[2] = 1;
    return dJointCreateContact(w, g, &c);
}

TEST_F(Export, EveryJointTypeWritesItsEntries) {
    // These two entries open every joint table, so the cases list just what follows them.
    const std::vector<std::string> head = {"world", "body"};
    const JointCase cases[] = {
        {"ball", dJointCreateBall, {"anchor1{3}", "anchor2{3}"}},
        {"hinge",
         dJointCreateHinge,
         {"anchor1{3}", "anchor2{3}", "axis1{3}", "axis2{3}", "qrel{4}", "limit{}", "motor{}"}},
        {"slider", dJointCreateSlider, {"axis1{3}", "qrel{4}", "offset{3}", "limit{}", "motor{}"}},
        {"contact", createContact, {"pos{3}", "normal{3}", "depth", "mu"}},
        {"universal",
         dJointCreateUniversal,
         {"anchor1{3}", "anchor2{3}", "axis1{3}", "axis2{3}", "qrel1{4}", "qrel2{4}", "limit1{}",
          "motor1{}", "limit2{}", "motor2{}"}},
        {"ZARVO_hinge2",
         dJointCreateHinge2,
         {"anchor1{3}", "anchor2{3}", "axis1{3}", "axis2{3}", "v1{3}", "v2{3}", "susp_erp",
          "susp_cfm", "limit1{}", "motor1{}", "limit2{}", "motor2{}"}},
        {"fixed", dJointCreateFixed, {"qrel{4}", "offset{3}"}},
        {"null", dJointCreateNull, {"unknown joint"}},
        {"ZARVO_angular_motor",
         dJointCreateAMotor,
         {"num", "mode", "rel{3}", "axis1{3}", "axis2{3}", "axis3{3}", "limit1{}", "motor1{}",
          "limit2{}", "motor2{}", "limit3{}", "motor3{}", "angle1", "angle2", "angle3"}},
        {"ZARVO_linear_motor",
         dJointCreateLMotor,
         {"num", "rel{3}", "axis1{3}", "axis2{3}", "axis3{3}", "limit1{}", "motor1{}", "limit2{}",
          "motor2{}", "limit3{}", "motor3{}"}},
        {"unknown", dJointCreatePlane2D, {"unknown joint"}},
        {"PR",
         dJointCreatePR,
         {"anchor2{3}", "axisR1{3}", "axisR2{3}", "axisP1{3}", "qrel{4}", "offset{3}", "limit1{}",
          "motor1{}", "limit2{}", "motor2{}"}},
        {"PU",
         dJointCreatePU,
         {"anchor1{3}", "anchor2{3}", "axis1{3}", "axis2{3}", "axisP{3}", "qrel1{4}", "qrel2{4}",
          "limit1{}", "motor1{}", "limit2{}", "motor2{}", "limit3{}", "motor3{}"}},
        {"piston",
         dJointCreatePiston,
         {"anchor1{3}", "anchor2{3}", "axis1{3}", "axis2{3}", "qrel{4}", "limit1{}", "motor1{}",
          "limit2{}", "motor2{}"}},
    };
    dBodyID b1 = dBodyCreate(world);
    dBodyID b2 = dBodyCreate(world);
    dBodySetPosition(b2, 0, 0, 1);
    for (const JointCase& k : cases) {
        SCOPED_TRACE(k.type);
        dJointID j = k.create(world, nullptr);
        dJointAttach(j, b1, b2);
        const std::string text = exportText(world);
        const std::string table =
            block(text, std::string("joint[0] = dynamics.") + k.type + "_joint {\n");
        // An ASSERT, because comparing the entries of an empty table would say nothing useful. It
        // ends the whole test, so the joint types after a failing one are not tried in that run,
        // though TearDown still runs.
        ASSERT_FALSE(table.empty()) << text;
        std::vector<std::string> want = head;
        want.insert(want.end(), k.entries.begin(), k.entries.end());
        EXPECT_EQ(entries(table), want) << table;
        // The list follows the order of attachment, not of creation: b1 was attached first but is
        // the older body, so it is body[1] and comes before body[0].
        EXPECT_NE(table.find("\tbody = {body[1],body[0]}\n"), std::string::npos);
        dJointDestroy(j);
    }
}

// Stops set through each joint's public parameter groups land in the
// numbered blocks the text assigns them.
TEST_F(Export, LimitMotorsLandInTheirNumberedBlocks) {
    struct Case {
        const char* type;
        dJointID (*create)(dWorldID, dJointGroupID);
        void (*set)(dJointID, int, dReal);
        // blockOf must hold at least this many numbers, since the loops below index it by group.
        int groups;               // parameter groups the joint has
        std::vector<int> blockOf; // the block number written for group 1, 2, 3
    };
    const Case cases[] = {
        {"universal", dJointCreateUniversal, dJointSetUniversalParam, 2, {1, 2}},
        {"ZARVO_hinge2", dJointCreateHinge2, dJointSetHinge2Param, 2, {1, 2}},
        {"ZARVO_angular_motor", dJointCreateAMotor, dJointSetAMotorParam, 3, {1, 2, 3}},
        {"ZARVO_linear_motor", dJointCreateLMotor, dJointSetLMotorParam, 3, {1, 2, 3}},
        {"PR", dJointCreatePR, dJointSetPRParam, 2, {1, 2}},    // group 1 slide, 2 rotation
        {"PU", dJointCreatePU, dJointSetPUParam, 3, {1, 2, 3}}, // group 3 the slide
        {"piston", dJointCreatePiston, dJointSetPistonParam, 2, {1, 2}}, // 1 slide, 2 rotation
    };
    dBodyID b1 = dBodyCreate(world);
    dBodyID b2 = dBodyCreate(world);
    dBodySetPosition(b2, 0, 0, 1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        dJointID j = k.create(world, nullptr);
        dJointAttach(j, b1, b2);
        for (int g = 0; g < k.groups; ++g) {
            // Group g is addressed by adding g times dParamGroup to the parameter's number. Each
            // group gets its own values, -0.25, -0.5, -0.75 for the stop and 1.5, 3, 4.5 for the
            // speed, so two swapped blocks are caught. All of them are exact in binary and in the
            // text, which allows EXPECT_EQ.
            k.set(j, dParamLoStop + dParamGroup * g, -0.25 * (g + 1));
            k.set(j, dParamVel + dParamGroup * g, 1.5 * (g + 1));
        }
        const std::string table = block(exportText(world), "joint[0] = ");
        for (int g = 0; g < k.groups; ++g) {
            const std::string n = std::to_string(k.blockOf[g]);
            // The limit and the motor of a group are looked up separately, because they are
            // written as two tables with the same number. Matching the constructor line up to its
            // brace ties the value to that block.
            EXPECT_EQ(realAfter(table, "\tlimit" + n + " = {\n", "low_stop"), -0.25 * (g + 1)) << n;
            EXPECT_EQ(realAfter(table, "\tmotor" + n + " = {\n", "vel"), 1.5 * (g + 1)) << n;
        }
        dJointDestroy(j);
    }
}

TEST_F(Export, JointScalarsAndMotorAxes) {
    dBodyID b1 = dBodyCreate(world);
    dBodyID b2 = dBodyCreate(world);
    dBodySetPosition(b2, 0, 0, 1);

    dJointID h2 = dJointCreateHinge2(world, nullptr);
    dJointAttach(h2, b1, b2);
    // Both values are sums of powers of two with few digits, so the text shows them exactly and
    // can be compared as a string.
    dJointSetHinge2Param(h2, dParamSuspensionERP, 0.375);
    dJointSetHinge2Param(h2, dParamSuspensionCFM, 0.0625);
    std::string table = block(exportText(world), "joint[0] = ");
    EXPECT_NE(table.find("\tsusp_erp = 0.375,\n\tsusp_cfm = 0.0625,\n"), std::string::npos)
        << table;
    dJointDestroy(h2);

    dJointID am = dJointCreateAMotor(world, nullptr);
    dJointAttach(am, b1, b2);
    dJointSetAMotorNumAxes(am, 3);
    // The arguments are the axis index, its rel value and the direction. The rel values 0, 1 and 2
    // differ so that their order shows in "rel = {0,1,2}".
    dJointSetAMotorAxis(am, 0, 0, 1, 0, 0);
    dJointSetAMotorAxis(am, 1, 1, 0, 1, 0);
    dJointSetAMotorAxis(am, 2, 2, 0, 0, 1);
    // Axis indexes start at 0 here but at 1 in the text, so the angle of axis 1 is expected as
    // angle2.
    dJointSetAMotorAngle(am, 1, 0.75);
    table = block(exportText(world), "joint[0] = ");
    EXPECT_NE(table.find("\tnum = 3,\n\tmode = 0,\n\trel = {0,1,2},\n\taxis1 = {1,0,0},\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("\tangle1 = 0,\n\tangle2 = 0.75,\n\tangle3 = 0,\n}\n"), std::string::npos);
    dJointDestroy(am);
}

TEST_F(Export, DefaultLimitMotorCarriesTheWorldsSoftness) {
    // This slider is never attached and has no parameters set, so its limit and motor show pure
    // defaults: infinite stops, no vel or fmax, and the world's ERP and CFM as its own.
    dJointID j = dJointCreateSlider(world, nullptr);
    const std::string withWorld = "\tlimit = {\n"
                                  "\t\tlow_stop = -inf,\n"
                                  "\t\thigh_stop = inf,\n"
                                  "\t\tZARVO = {\n"
                                  "\t\t\tstop_erp = 0.2,\n"
                                  "\t\t\tstop_cfm = 1e-10,\n"
                                  "\t\t},\n"
                                  "\t},\n"
                                  "\tmotor = {\n"
                                  "\t\tZARVO = {\n"
                                  "\t\t\tfudge_factor = 1,\n"
                                  "\t\t\tnormal_cfm = 1e-10,\n"
                                  "\t\t},\n"
                                  "\t},\n"
                                  "}\n";
    EXPECT_NE(exportText(world).find(withWorld), std::string::npos) << exportText(world);
    dJointDestroy(j);

    // With a world ERP and CFM of 0 the optional entries are left out.
    dWorldSetERP(world, 0);
    dWorldSetCFM(world, 0);
    // A new slider is made after the world has changed, so the test does not depend on whether an
    // existing joint would follow the new values. The ZARVO tables are still written, and
    // fudge_factor stays.
    j = dJointCreateSlider(world, nullptr);
    const std::string bare = "\tlimit = {\n"
                             "\t\tlow_stop = -inf,\n"
                             "\t\thigh_stop = inf,\n"
                             "\t\tZARVO = {\n"
                             "\t\t},\n"
                             "\t},\n"
                             "\tmotor = {\n"
                             "\t\tZARVO = {\n"
                             "\t\t\tfudge_factor = 1,\n"
                             "\t\t},\n"
                             "\t},\n"
                             "}\n";
    EXPECT_NE(exportText(world).find(bare), std::string::npos) << exportText(world);
    dJointDestroy(j);
}

TEST_F(Export, ContactEntriesFollowTheSurfaceMode) {
    struct Case {
        int mode;
        std::vector<std::string> extra; // after pos, normal, depth, mu
    };
    // Listed in the order the text uses. dContactMotionN is set in the case that expects this
    // list, yet it has no entry of its own.
    const std::vector<std::string> all = {"mu2",      "bounce",  "bounce_vel", "soft_ERP",
                                          "soft_CFM", "motion1", "motion2",    "slip1",
                                          "slip2",    "fdir1{3}"};
    const Case cases[] = {
        {0, {}},
        {dContactMotionN, {}}, // never written
        {dContactBounce, {"bounce", "bounce_vel"}},
        {dContactMu2 | dContactFDir1 | dContactBounce | dContactSoftERP | dContactSoftCFM |
             dContactMotion1 | dContactMotion2 | dContactMotionN | dContactSlip1 | dContactSlip2,
         all},
        {dContactApprox1_1, {"friction_approximation"}},
        {dContactApprox1_2 | dContactSlip2, {"slip2", "friction_approximation"}},
        {dContactApprox1 | dContactFDir1, {"friction_approximation", "fdir1{3}"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        dContact c;
        std::memset(&c, 0, sizeof c);
        // Every number after the mode is nonzero, whatever the mode says. An entry missing from
        // the text is then due to its mode bit and not to a zero value.
        c.surface = {k.mode, 0.5, 0.25, 0.125, 0.1, 0.75, 0.001, 1, 2, 3, 0.01, 0.02};
        c.geom.pos[0] = 1;
        c.geom.normal[2] = 1;
        c.geom.depth = 0.05;
        c.fdir1[0] = 1;
        dJointID j = dJointCreateContact(world, nullptr, &c);
        const std::string table = block(exportText(world), "joint[0] = dynamics.contact_joint {\n");
        std::vector<std::string> want = {"world", "body", "pos{3}", "normal{3}", "depth", "mu"};
        want.insert(want.end(), k.extra.begin(), k.extra.end());
        EXPECT_EQ(entries(table), want) << table;
        EXPECT_NE(
            table.find("\tpos = {1,0,0},\n\tnormal = {0,0,1},\n\tdepth = 0.05,\n\tmu = 0.5,\n"),
            std::string::npos);
        if (k.mode & dContactBounce) {
            EXPECT_NE(table.find("\tbounce = 0.125,\n\tbounce_vel = 0.1,\n"), std::string::npos);
        }
        // The two bits add up to the number written: the first alone gives 1, the second alone 2,
        // both together 3. With neither set, the entry is not expected at all, and the list
        // comparison above covers that.
        const int fa =
            ((k.mode & dContactApprox1_1) ? 1 : 0) + ((k.mode & dContactApprox1_2) ? 2 : 0);
        if (fa) {
            EXPECT_NE(table.find("\tfriction_approximation = " + std::to_string(fa) + ",\n"),
                      std::string::npos);
        }
        dJointDestroy(j);
    }
}

TEST_F(Export, BodyFlagsAndAutoDisableState) {
    dBodyID b = dBodyCreate(world);
    // Each switch set here adds a line that an ordinary body lacks: finite_rotation, no_gravity,
    // the auto_disable table and disabled. The expected text also closes the body right after the
    // ZARVO table, because a body without geoms gets no geometry table.
    dBodySetFiniteRotationMode(b, 1);
    dBodySetFiniteRotationAxis(b, 0, 0, 2); // stored normalized
    dBodySetGravityMode(b, 0);
    dBodySetAutoDisableFlag(b, 1);
    // These four go into the body's own auto_disable table, which appears because the flag is set.
    // The body in the hand-built world leaves the flag alone and has no such table.
    dBodySetAutoDisableLinearThreshold(b, 0.5);
    dBodySetAutoDisableAngularThreshold(b, 0.25);
    dBodySetAutoDisableTime(b, 1.5);
    dBodySetAutoDisableSteps(b, 3);
    dBodyAddTorque(b, 0, 1, 0);
    dBodyDisable(b);
    // The countdowns still hold what the body started with (the world's idle
    // time 0 and 10 steps): setting the parameters does not restart them.
    const std::string expected = "\tZARVO = {\n"
                                 "\t\tfinite_rotation = 1,\n"
                                 "\t\tdisabled = 1,\n"
                                 "\t\tno_gravity = 1,\n"
                                 "\t\tauto_disable = {\n"
                                 "\t\t\tlinear_threshold = 0.5,\n"
                                 "\t\t\tangular_threshold = 0.25,\n"
                                 "\t\t\taverage_samples = 1,\n"
                                 "\t\t\tidle_time = 1.5,\n"
                                 "\t\t\tidle_steps = 3,\n"
                                 "\t\t\ttime_left = 0,\n"
                                 "\t\t\tsteps_left = 10,\n"
                                 "\t\t},\n"
                                 "\t\ttacc = {0,1,0},\n"
                                 "\t\tfinite_rotation_axis = {0,0,1},\n"
                                 "\t},\n"
                                 "}\n";
    const std::string text = exportText(world);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST_F(Export, GeomRecordsOfEveryClassInTheTree) {
    dBodyID b = dBodyCreate(world);
    // Attaches a new geom to the body and hands it back, so it can be created, attached and kept
    // in one expression. Geoms that belong to no body are not written.
    auto on = [&](dGeomID g) {
        dGeomSetBody(g, b);
        return g;
    };
    // Written newest first: create in reverse of the expected order.
    // A unit cube as a convex hull; the arrays must outlive the geom.
    static const dReal planes[] = {1, 0,  0, 0.5, -1, 0, 0, 0.5, 0, 1, 0,  0.5,
                                   0, -1, 0, 0.5, 0,  0, 1, 0.5, 0, 0, -1, 0.5};
    // Eight corners, three numbers each: 0 to 3 have z = 0.5 and 4 to 7 lie below them in the same
    // order.
    static const dReal points[] = {0.5, 0.5,  0.5,  -0.5, 0.5,  0.5, -0.5, -0.5,
                                   0.5, 0.5,  -0.5, 0.5,  0.5,  0.5, -0.5, -0.5,
                                   0.5, -0.5, -0.5, -0.5, -0.5, 0.5, -0.5, -0.5};
    // Each face is a corner count followed by that many indexes, counterclockwise seen from
    // outside, in the same order as the planes. The first, 4 then 0, 3, 7, 4, holds the corners
    // with x = 0.5 and belongs to the plane (1,0,0) at distance 0.5.
    static const unsigned int polygons[] = {4, 0, 3, 7, 4, 4, 1, 5, 6, 2, 4, 0, 4, 5, 1,
                                            4, 3, 2, 6, 7, 4, 0, 1, 2, 3, 4, 4, 7, 6, 5};
    on(dCreateConvex(space, planes, 6, points, 8, polygons));
    static const double heights[] = {0, 1, 2, 3};
    dHeightfieldDataID hf = dGeomHeightfieldDataCreate();
    dGeomHeightfieldDataBuildDouble(hf, heights, 0, 1, 1, 2, 2, 1, 0, 0, 0);
    on(dCreateHeightfield(space, hf, 1));
    dGeomID empty = on(dCreateGeomTransform(space));
    dGeomID tp = on(dCreateGeomTransform(space));
    // The wrapped geom is created outside any space and is not attached to the body itself. It
    // appears in the text just inside its transform. Nothing in this test destroys it, which is
    // why the cleanup mode is turned on for the transform.
    dGeomTransformSetGeom(tp, dCreatePlane(nullptr, 0, 1, 0, 2));
    dGeomTransformSetCleanup(tp, 1);
    dGeomID ts = on(dCreateGeomTransform(space));
    dGeomID inner = dCreateSphere(nullptr, 0.5);
    // The pose of the wrapped sphere, relative to its transform, is what the pos and q lines of
    // the transform record show. Its collide bits are written inside the nested geometry table
    // instead.
    dGeomSetPosition(inner, 0, 0, 1);
    dQuaternion q = {0, 0, 0, 1}; // half a turn about z
    dGeomSetQuaternion(inner, q);
    dGeomSetCollideBits(inner, 2);
    dGeomTransformSetGeom(ts, inner);
    dGeomTransformSetCleanup(ts, 1);
    on(dCreateRay(space, 4));
    on(dCreateCylinder(space, 0.5, 3));
    dGeomID cap = on(dCreateCapsule(space, 0.25, 2));
    dGeomSetCollideBits(cap, 0);
    (void)empty;

    const std::string expected = "\tgeometry = {\n"
                                 "\t\t{\n"
                                 "\t\t\tcollide_bits = 0\n"
                                 "\t\t\ttype = \"capsule\",\n"
                                 "\t\t\tradius = 0.25,\n"
                                 "\t\t\tlength = 2,\n"
                                 "\t\t},\n"
                                 "\t\t{\n"
                                 "\t\t\ttype = \"cylinder\",\n"
                                 "\t\t\tradius = 0.5,\n"
                                 "\t\t\tlength = 3,\n"
                                 "\t\t},\n"
                                 "\t\t{\n"
                                 "\t\t\ttype = \"ray\",\n"
                                 "\t\t\tlength = 4,\n"
                                 "\t\t},\n"
                                 "\t\t{\n"
                                 "\t\t\ttype = \"transform\",\n"
                                 "\t\t\tpos = {0,0,1},\n"
                                 "\t\t\tq = {0,0,0,1},\n"
                                 "\t\t\tgeometry = {\n"
                                 "\t\t\t\tcollide_bits = 2\n"
                                 "\t\t\t\ttype = \"sphere\",\n"
                                 "\t\t\t\tradius = 0.5,\n"
                                 "\t\t\t}\n"
                                 "\t\t},\n"
                                 // A wrapped plane has no placement: no pose lines.
                                 "\t\t{\n"
                                 "\t\t\ttype = \"transform\",\n"
                                 "\t\t\tgeometry = {\n"
                                 "\t\t\t\ttype = \"plane\",\n"
                                 "\t\t\t\tnormal = {0,1,0},\n"
                                 "\t\t\t\td = 2,\n"
                                 "\t\t\t}\n"
                                 "\t\t},\n"
                                 // An empty transform: its type alone.
                                 "\t\t{\n"
                                 "\t\t\ttype = \"transform\",\n"
                                 "\t\t},\n"
                                 "\t\t{\n"
                                 "\t\t\ttype = \"heightfield\",\n"
                                 "\t\t},\n"
                                 "\t\t{\n"
                                 "\t\t\ttype = \"convex\",\n"
                                 "\t\t},\n"
                                 "\t},\n"
                                 "}\n";
    const std::string text = exportText(world);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    dSpaceDestroy(space); // the heightfield geom goes before its data
    // TearDown destroys the space held by the member, so it needs a live one again.
    space = dSimpleSpaceCreate(nullptr);
    dGeomHeightfieldDataDestroy(hf);
}

// Reals carry 15 significant digits: a value that is a decimal of at most 15
// digits reads back as the same double, any other within half a unit of the
// 15th digit; infinities read back as infinities.
TEST_F(Export, RealsReadBackAsTheSameDoubles) {
    struct Case {
        dReal value;
        const char* text;
    };
    // The cases cover the edges of 15 digits: 123456789012345 still fits and prints plainly, while
    // 1e15 needs 16 digits and turns to an exponent. 0.1 + 0.2 is slightly above 0.3, and the
    // difference lies beyond the digits kept. DBL_MIN loses a zero in its last place, and 5e-324
    // is the smallest double above zero.
    const Case cases[] = {
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {-2.5e300, "-2.5e+300"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1e+15"},
        {1e-7, "1e-07"},
        {DBL_MIN, "2.2250738585072e-308"},
        {5e-324, "4.94065645841247e-324"},
        {-0.0, "-0"},
        {0.1 + 0.2, "0.3"},
    };
    dBodyID b = dBodyCreate(world);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        dBodySetLinearVel(b, k.value, 0, 0);
        const std::string text = exportText(world);
        EXPECT_NE(text.find(std::string("\tlvel = {") + k.text + ",0,0},\n"), std::string::npos)
            << text;
    }

    // Random 15-digit decimals over the whole exponent range, three a body.
    std::mt19937_64 rng(12345);
    std::uniform_int_distribution<long long> mantissa(100000000000000LL, 999999999999999LL);
    // With a mantissa of 15 digits the smallest magnitude is 1e14 times 1e-300, or 1e-286, well
    // inside the range where doubles keep full precision. At the top, an exponent of 295 or more
    // exceeds the largest double, and strtod then gives infinity, which has to read back as
    // infinity.
    std::uniform_int_distribution<int> exponent(-300, 300);
    const int kBodies = 200;
    std::vector<dBodyID> bodies;
    std::vector<std::vector<dReal>> values;
    for (int i = 0; i < kBodies; ++i) {
        std::vector<dReal> v(3);
        for (dReal& x : v) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s%llde%d", (rng() & 1) ? "-" : "", mantissa(rng),
                          exponent(rng));
            // What is compared later is this nearest double, not the decimal. Writing it with 15
            // digits brings back the same decimal, and reading that gives the same double again.
            x = std::strtod(buf, nullptr);
        }
        bodies.push_back(dBodyCreate(world));
        dBodySetPosition(bodies.back(), v[0], v[1], v[2]);
        values.push_back(v);
    }
    // Values with more digits than the text keeps: close, not equal.
    dBodySetAngularVel(bodies[0], std::sqrt(2.0), -kPi, 1e200 / 3);

    // The export has to come before the tags are read below, because it is what sets them.
    const std::string text = exportText(world);
    for (int i = 0; i < kBodies; ++i) {
        const std::string table =
            block(text, "body[" + std::to_string(bodies[i]->tag) + "] = dynamics.body {\n");
        const size_t at = table.find("\tpos = {");
        ASSERT_NE(at, std::string::npos);
        // The 8 is the length of "\tpos = {", so p starts at the first number. The 9 used for avel
        // further down counts its longer name in the same way.
        const char* p = table.c_str() + at + 8;
        for (int k = 0; k < 3; ++k) {
            char* end = nullptr;
            EXPECT_EQ(std::strtod(p, &end), values[i][k]) << i << ' ' << k;
            // Checks the separator as well as the number: a comma after the first two values and a
            // brace after the third. Stepping one past it puts p on the next number.
            EXPECT_EQ(*end, k < 2 ? ',' : '}');
            p = end + 1;
        }
    }
    const std::string t0 = block(text, "body[" + std::to_string(bodies[0]->tag) + "] = ");
    const char* p = t0.c_str() + t0.find("\tavel = {") + 9;
    for (dReal want : {std::sqrt(2.0), -kPi, 1e200 / 3}) {
        char* end = nullptr;
        const dReal got = std::strtod(p, &end);
        // Half a unit in the 15th digit weighs most when the leading digit is 1: for
        // 1.00000000000000 it is 5e-15 of the value. The bound scales with the value, so it also
        // holds for 1e200 / 3.
        EXPECT_LE(std::fabs(got - want), 5e-15 * std::fabs(want));
        p = end + 1;
    }

    // Stops beyond the finite range.
    dJointID j = dJointCreateHinge(world, nullptr);
    const std::string hinge = block(exportText(world), "joint[0] = ");
    EXPECT_EQ(realAfter(hinge, "\tlimit = {\n", "low_stop"), -dInfinity);
    EXPECT_EQ(realAfter(hinge, "\tlimit = {\n", "high_stop"), dInfinity);
    dJointDestroy(j);
}

// The text is the same whatever numeric locale the host has switched to.
TEST_F(Export, DecimalPointIndependentOfTheHostLocale) {
    dBodyID b = dBodyCreate(world);
    // Two of the coordinates have a fraction, so a decimal comma would show in the text, and would
    // also be confused with the commas between the values.
    dBodySetPosition(b, 0.5, -1.25, 3);
    const std::string before = exportText(world);
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"};
    const char* set = nullptr;
    for (const char* n : names)
        if ((set = std::setlocale(LC_NUMERIC, n))) break;
    // setlocale returns null and changes nothing when a locale is not installed, so there is
    // nothing to restore before skipping.
    if (!set) GTEST_SKIP() << "no locale with a decimal comma installed";
    const std::string after = exportText(world);
    // The locale belongs to the whole process, and strtod in the other tests reads by it, so it
    // goes back to "C", the one a program starts in, as soon as the second text has been taken.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(after, before);
}

TEST_F(Export, NullWorldOrStreamIsRefused) {
    // A real stream, so that in the first call the null world is the sole bad argument, as the
    // null stream is in the second.
    FILE* f = std::tmpfile();
    EXPECT_BAD_ARGS(dWorldExportDIF(nullptr, f, ""), "dWorldExportDIF");
    EXPECT_BAD_ARGS(dWorldExportDIF(world, nullptr, ""), "dWorldExportDIF");
    std::fclose(f);
}

} // namespace
