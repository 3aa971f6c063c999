// The defaults table of docs/guide.md, read from the guide itself and held
// to the getters: every row's figure against a fresh world, body, joint,
// geom or space, and every row the test knows must be in the table, so the
// table and the engine cannot drift apart. Rows that say a value is copied
// from the world when an object is created are also checked for the copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <zarvo/zarvo.h>

namespace {

// ---- the table, as the guide writes it ----

struct Row {
    std::string setting, value, key; // key: the last column without its backticks
    // One-based line number in the guide, carried only so that failures can name the row they are
    // about.
    int line;
};

// Strips spaces only; tabs stay. An empty or all-space string has no first non-space character, so
// the npos test returns "" before substr is reached. "  0.2 " gives a = 2 and b = 4, hence three
// characters from index 2.
std::string trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The rows of the tables of the section "## Defaults".
std::vector<Row> defaultsTable() {
    // A guide that cannot be opened makes the first getline fail and leaves the list empty, which
    // the row count assertion in the test then reports.
    std::ifstream in(ZARVO_SOURCE_DIR "/docs/guide.md");
    std::vector<Row> rows;
    bool inside = false;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
        // Every level-two heading sets the switch again, so the section ends at the next one. A
        // "### " heading does not match the prefix and leaves the switch as it is. The comparison
        // is exact: a trailing space after the heading would keep the section closed.
        if (line.rfind("## ", 0) == 0) inside = line == "## Defaults";
        // Prose, the dashes under the header and the header itself are dropped here. What is left
        // inside the section counts as a data row and must have its cells.
        if (!inside || line.rfind("|", 0) != 0 || line.rfind("|---", 0) == 0 ||
            line.rfind("| Setting |", 0) == 0)
            continue;
        std::vector<std::string> cells;
        // Without dropping the leading pipe the first cell would be empty and the columns would
        // shift by one. "| a | b | c |" gives a, b and c, with nothing after the closing pipe.
        std::stringstream ss(line.substr(1));
        for (std::string cell; std::getline(ss, cell, '|');)
            cells.push_back(trim(cell));
        // A malformed row is reported and skipped while the rest are still read. The fatal gtest
        // macros are no choice here, because they need a function that returns void.
        if (cells.size() < 3) {
            ADD_FAILURE() << "guide.md line " << n << " is not a row of three cells";
            continue;
        }
        // Backticks go wherever they stand, so a cell with a quoted getter followed by ", field I"
        // becomes the plain text used as a key in bodyReads().
        std::string key;
        for (char c : cells[2])
            if (c != '`') key += c;
        rows.push_back({cells[0], cells[1], key, n});
    }
    return rows;
}

// A default as the table writes it: a number ("0.2", "1e-10", "0xffffffff",
// "0 (off)"), "infinity", "-infinity", "identity" (a rotation or inertia),
// or a list "(a, b, c)". "the world's when created (...)" gives the list of
// the values a fresh world hands on.
struct Value {
    // Left empty when the cell holds no figure that can be parsed; is() turns that into a failure.
    std::vector<double> numbers;
    bool identity = false;
    // Set from the wording of the cell alone. The test holds it against kChangedBodyReadings.
    bool copiedFromWorld = false;
};

// Succeeds only when the whole word is a number: strtod must consume something and stop at the
// terminating zero. "0xffffffff" gives 4294967295, while "10 steps" and the empty word are
// refused. On failure *out keeps its old content.
bool parseNumber(const std::string& word, double* out) {
    if (word == "infinity") return *out = INFINITY, true;
    if (word == "-infinity") return *out = -INFINITY, true;
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end) return false;
    *out = v;
    return true;
}

// The order of the cases matters: the world prefix is cut off first, so that what follows it can
// be read as an identity, a list or a single number by the same code as any other cell.
Value parseValue(const std::string& text) {
    Value v;
    std::string t = text;
    const std::string copied = "the world's when created";
    if (t.rfind(copied, 0) == 0) {
        v.copiedFromWorld = true;
        // The trim removes the space after the prefix; with it in place the test for an opening
        // parenthesis below would miss the list.
        t = trim(t.substr(copied.size()));
    }
    // Only the start is compared, so a remark after the word is ignored. No numbers are stored, as
    // is() supplies the matrix.
    if (t.rfind("identity", 0) == 0) {
        v.identity = true;
        return v;
    }
    if (!t.empty() && t[0] == '(') {
        // A list: numbers up to the first word that is not one.
        std::stringstream ss(t.substr(1, t.find(')') - 1));
        for (std::string item; std::getline(ss, item, ',');) {
            double x;
            // Stops rather than skips, so "(0.01, 10 steps)" yields just 0.01: the second item has
            // text after its number.
            if (!parseNumber(trim(item), &x)) break;
            v.numbers.push_back(x);
        }
        return v;
    }
    double x;
    // Takes the text up to the first space, so "0 (off)" reads as 0. Without a space, find returns
    // npos and the whole text is tried.
    if (parseNumber(t.substr(0, t.find(' ')), &x)) v.numbers.push_back(x);
    return v;
}

// ---- the engine's side ----

using Reading = std::vector<double>;

// Copies the components out, so the readers below can pass a local array that dies on return.
Reading three(const dReal* p) {
    return {p[0], p[1], p[2]};
}

// The members are initialised in order of declaration, so world must stay above body. Only the
// world is destroyed explicitly. Do not copy an instance: both copies would destroy the same
// world.
struct Fresh {
    dWorldID world = dWorldCreate();
    dBodyID body = dBodyCreate(world);
    ~Fresh() { dWorldDestroy(world); }
};

// A world setting: its getter, and a setter the copy check may use.
using WorldRead = std::function<Reading(dWorldID)>;
using BodyRead = std::function<Reading(dBodyID)>;

// The keys must equal the last column of the guide once its backticks are gone. Every reader
// returns a list of doubles, which lets one exact comparison serve numbers, flags and vectors.
// Integer results need the explicit double(), since braces do not allow that narrowing conversion.
const std::map<std::string, WorldRead>& worldReads() {
    static const std::map<std::string, WorldRead> m = {
        {"dWorldGetGravity",
         [](dWorldID w) {
             dVector3 g;
             dWorldGetGravity(w, g);
             return three(g);
         }},
        {"dWorldGetERP", [](dWorldID w) { return Reading{dWorldGetERP(w)}; }},
        {"dWorldGetCFM", [](dWorldID w) { return Reading{dWorldGetCFM(w)}; }},
        {"dWorldGetQuickStepNumIterations",
         [](dWorldID w) { return Reading{double(dWorldGetQuickStepNumIterations(w))}; }},
        {"dWorldGetQuickStepW", [](dWorldID w) { return Reading{dWorldGetQuickStepW(w)}; }},
        {"dWorldGetQuickStepWarmStart",
         [](dWorldID w) { return Reading{dWorldGetQuickStepWarmStart(w)}; }},
        {"dWorldGetContactMaxCorrectingVel",
         [](dWorldID w) { return Reading{dWorldGetContactMaxCorrectingVel(w)}; }},
        {"dWorldGetContactSurfaceLayer",
         [](dWorldID w) { return Reading{dWorldGetContactSurfaceLayer(w)}; }},
        {"dWorldGetAutoDisableFlag",
         [](dWorldID w) { return Reading{double(dWorldGetAutoDisableFlag(w))}; }},
        {"dWorldGetAutoDisableLinearThreshold",
         [](dWorldID w) { return Reading{dWorldGetAutoDisableLinearThreshold(w)}; }},
        {"dWorldGetAutoDisableAngularThreshold",
         [](dWorldID w) { return Reading{dWorldGetAutoDisableAngularThreshold(w)}; }},
        {"dWorldGetAutoDisableAverageSamplesCount",
         [](dWorldID w) { return Reading{double(dWorldGetAutoDisableAverageSamplesCount(w))}; }},
        {"dWorldGetAutoDisableSteps",
         [](dWorldID w) { return Reading{double(dWorldGetAutoDisableSteps(w))}; }},
        {"dWorldGetAutoDisableTime",
         [](dWorldID w) { return Reading{dWorldGetAutoDisableTime(w)}; }},
        {"dWorldGetLinearDamping", [](dWorldID w) { return Reading{dWorldGetLinearDamping(w)}; }},
        {"dWorldGetAngularDamping", [](dWorldID w) { return Reading{dWorldGetAngularDamping(w)}; }},
        {"dWorldGetLinearDampingThreshold",
         [](dWorldID w) { return Reading{dWorldGetLinearDampingThreshold(w)}; }},
        {"dWorldGetAngularDampingThreshold",
         [](dWorldID w) { return Reading{dWorldGetAngularDampingThreshold(w)}; }},
        {"dWorldGetMaxAngularSpeed",
         [](dWorldID w) { return Reading{dWorldGetMaxAngularSpeed(w)}; }},
        {"dWorldGetAutoEnableDepthSF1",
         [](dWorldID w) { return Reading{double(dWorldGetAutoEnableDepthSF1(w))}; }},
    };
    return m;
}

// Where two rows read the same getter, as the mass record's rows do, the text after the comma
// keeps their keys apart.
const std::map<std::string, BodyRead>& bodyReads() {
    static const std::map<std::string, BodyRead> m = {
        {"dBodyGetMass, field mass",
         [](dBodyID b) {
             dMass mass;
             dBodyGetMass(b, &mass);
             return Reading{mass.mass};
         }},
        {"dBodyGetMass, field I",
         [](dBodyID b) {
             dMass mass;
             dBodyGetMass(b, &mass);
             // Takes all twelve elements of the 3 by 4 layout, so the padding column is compared
             // too and must be zero to match the identity in is().
             return Reading(mass.I, mass.I + 12);
         }},
        {"dBodyGetPosition", [](dBodyID b) { return three(dBodyGetPosition(b)); }},
        {"dBodyGetRotation",
         [](dBodyID b) {
             const dReal* R = dBodyGetRotation(b);
             return Reading(R, R + 12);
         }},
        {"dBodyGetQuaternion",
         [](dBodyID b) {
             const dReal* q = dBodyGetQuaternion(b);
             return Reading(q, q + 4);
         }},
        {"dBodyGetLinearVel", [](dBodyID b) { return three(dBodyGetLinearVel(b)); }},
        {"dBodyGetAngularVel", [](dBodyID b) { return three(dBodyGetAngularVel(b)); }},
        {"dBodyGetForce", [](dBodyID b) { return three(dBodyGetForce(b)); }},
        {"dBodyGetTorque", [](dBodyID b) { return three(dBodyGetTorque(b)); }},
        {"dBodyIsEnabled", [](dBodyID b) { return Reading{double(dBodyIsEnabled(b))}; }},
        {"dBodyIsKinematic", [](dBodyID b) { return Reading{double(dBodyIsKinematic(b))}; }},
        {"dBodyGetGravityMode", [](dBodyID b) { return Reading{double(dBodyGetGravityMode(b))}; }},
        {"dBodyGetFiniteRotationMode",
         [](dBodyID b) { return Reading{double(dBodyGetFiniteRotationMode(b))}; }},
        {"dBodyGetFiniteRotationAxis",
         [](dBodyID b) {
             dVector3 a;
             dBodyGetFiniteRotationAxis(b, a);
             return three(a);
         }},
        {"dBodyGetGyroscopicMode",
         [](dBodyID b) { return Reading{double(dBodyGetGyroscopicMode(b))}; }},
        // The settings a body copies from the world.
        {"dBodyGetAutoDisableFlag",
         [](dBodyID b) { return Reading{double(dBodyGetAutoDisableFlag(b))}; }},
        {"dBodyGetAutoDisableLinearThreshold",
         [](dBodyID b) { return Reading{dBodyGetAutoDisableLinearThreshold(b)}; }},
        {"dBodyGetAutoDisableAngularThreshold",
         [](dBodyID b) { return Reading{dBodyGetAutoDisableAngularThreshold(b)}; }},
        {"dBodyGetAutoDisableAverageSamplesCount",
         [](dBodyID b) { return Reading{double(dBodyGetAutoDisableAverageSamplesCount(b))}; }},
        {"dBodyGetAutoDisableSteps",
         [](dBodyID b) { return Reading{double(dBodyGetAutoDisableSteps(b))}; }},
        {"dBodyGetAutoDisableTime", [](dBodyID b) { return Reading{dBodyGetAutoDisableTime(b)}; }},
        {"dBodyGetLinearDamping", [](dBodyID b) { return Reading{dBodyGetLinearDamping(b)}; }},
        {"dBodyGetAngularDamping", [](dBodyID b) { return Reading{dBodyGetAngularDamping(b)}; }},
        {"dBodyGetLinearDampingThreshold",
         [](dBodyID b) { return Reading{dBodyGetLinearDampingThreshold(b)}; }},
        {"dBodyGetAngularDampingThreshold",
         [](dBodyID b) { return Reading{dBodyGetAngularDampingThreshold(b)}; }},
        {"dBodyGetMaxAngularSpeed", [](dBodyID b) { return Reading{dBodyGetMaxAngularSpeed(b)}; }},
    };
    return m;
}

// Changes the world's values of the settings a body copies, for the copy
// check: afterwards a new body must read the new values.
void changeCopiedWorldSettings(dWorldID w) {
    // The values must equal the entries of kChangedBodyReadings and differ from the defaults; a
    // value equal to its default could not show whether a new body took it from the world.
    dWorldSetAutoDisableFlag(w, 1);
    dWorldSetAutoDisableLinearThreshold(w, 0.3);
    dWorldSetAutoDisableAngularThreshold(w, 0.4);
    dWorldSetAutoDisableAverageSamplesCount(w, 7);
    dWorldSetAutoDisableSteps(w, 25);
    dWorldSetAutoDisableTime(w, 1.5);
    // One call sets two settings, linear first: 0.05 and 0.06 are read back through
    // dBodyGetLinearDamping and dBodyGetAngularDamping.
    dWorldSetDamping(w, 0.05, 0.06);
    dWorldSetLinearDampingThreshold(w, 0.2);
    dWorldSetAngularDampingThreshold(w, 0.25);
    dWorldSetMaxAngularSpeed(w, 40);
}
// The keys also serve as the list of settings a body copies: the test requires a row to be marked
// as copied exactly when its key is here. A further copied setting needs a reader in bodyReads(),
// a change in changeCopiedWorldSettings() and an entry here.
const std::map<std::string, Reading> kChangedBodyReadings = {
    {"dBodyGetAutoDisableFlag", {1}},
    {"dBodyGetAutoDisableLinearThreshold", {0.3}},
    {"dBodyGetAutoDisableAngularThreshold", {0.4}},
    {"dBodyGetAutoDisableAverageSamplesCount", {7}},
    {"dBodyGetAutoDisableSteps", {25}},
    {"dBodyGetAutoDisableTime", {1.5}},
    {"dBodyGetLinearDamping", {0.05}},
    {"dBodyGetAngularDamping", {0.06}},
    {"dBodyGetLinearDampingThreshold", {0.2}},
    {"dBodyGetAngularDampingThreshold", {0.25}},
    {"dBodyGetMaxAngularSpeed", {40}},
};

// Every joint type with parameters, its parameter getter and the groups it
// has: each parameter row is checked on every group of every such joint.
struct JointKind {
    const char* name;
    dJointID (*create)(dWorldID, dJointGroupID);
    // The int carries both parameter and group: the test passes param + g * dParamGroup, with g
    // counted from 0.
    dReal (*get)(dJointID, int);
    int groups;
};
const JointKind kLimitMotorJoints[] = {
    {"hinge", dJointCreateHinge, dJointGetHingeParam, 1},
    {"slider", dJointCreateSlider, dJointGetSliderParam, 1},
    {"universal", dJointCreateUniversal, dJointGetUniversalParam, 2},
    {"hinge-2", dJointCreateHinge2, dJointGetHinge2Param, 2},
    {"angular motor", dJointCreateAMotor, dJointGetAMotorParam, 3},
    {"linear motor", dJointCreateLMotor, dJointGetLMotorParam, 3},
    {"PR", dJointCreatePR, dJointGetPRParam, 2},
    {"PU", dJointCreatePU, dJointGetPUParam, 3},
    {"piston", dJointCreatePiston, dJointGetPistonParam, 2},
};
// Kept apart from the limit and motor joints because dParamCFM has a row of its own for these two,
// under the key that ends in "(ball, fixed)".
const JointKind kBallFixed[] = {
    {"ball", dJointCreateBall, dJointGetBallParam, 1},
    {"fixed", dJointCreateFixed, dJointGetFixedParam, 1},
};
// The suspension rows use this entry with a group count of 1, so they are read on the first group
// only, although the joint has two groups in the table above.
const JointKind kHinge2[] = {{"hinge-2", dJointCreateHinge2, dJointGetHinge2Param, 1}};

// kinds points into one of the constant arrays above and owns nothing; count is the length of that
// array.
struct JointRow {
    int param;
    const JointKind* kinds;
    std::size_t count;
};
// N is deduced from the array itself, so the count cannot disagree with the table. Pass only
// arrays of static storage, as the pointer is kept in a static map.
template <std::size_t N> JointRow jointRow(int param, const JointKind (&kinds)[N]) {
    return {param, kinds, N};
}
const std::map<std::string, JointRow>& jointRows() {
    static const std::map<std::string, JointRow> m = {
        {"dParamLoStop", jointRow(dParamLoStop, kLimitMotorJoints)},
        {"dParamHiStop", jointRow(dParamHiStop, kLimitMotorJoints)},
        {"dParamVel", jointRow(dParamVel, kLimitMotorJoints)},
        {"dParamFMax", jointRow(dParamFMax, kLimitMotorJoints)},
        {"dParamFudgeFactor", jointRow(dParamFudgeFactor, kLimitMotorJoints)},
        {"dParamBounce", jointRow(dParamBounce, kLimitMotorJoints)},
        {"dParamCFM", jointRow(dParamCFM, kLimitMotorJoints)},
        {"dParamStopERP", jointRow(dParamStopERP, kLimitMotorJoints)},
        {"dParamStopCFM", jointRow(dParamStopCFM, kLimitMotorJoints)},
        {"dParamSuspensionERP", jointRow(dParamSuspensionERP, kHinge2)},
        {"dParamSuspensionCFM", jointRow(dParamSuspensionCFM, kHinge2)},
        {"dParamERP (ball, fixed)", jointRow(dParamERP, kBallFixed)},
        {"dParamCFM (ball, fixed)", jointRow(dParamCFM, kBallFixed)},
    };
    return m;
}

using GeomRead = std::function<Reading(dSpaceID)>;
// The geom readers create a sphere in the space they are given and keep no handle to it, so the
// caller must pass a space it is about to destroy. Bit masks survive the conversion to double:
// 4294967295 is well within the integers a double holds exactly.
const std::map<std::string, GeomRead>& geomReads() {
    static const std::map<std::string, GeomRead> m = {
        {"dGeomGetCategoryBits",
         [](dSpaceID s) { return Reading{double(dGeomGetCategoryBits(dCreateSphere(s, 1)))}; }},
        {"dGeomGetCollideBits",
         [](dSpaceID s) { return Reading{double(dGeomGetCollideBits(dCreateSphere(s, 1)))}; }},
        {"dGeomIsEnabled",
         [](dSpaceID s) { return Reading{double(dGeomIsEnabled(dCreateSphere(s, 1)))}; }},
        {"dSpaceGetCleanup", [](dSpaceID s) { return Reading{double(dSpaceGetCleanup(s))}; }},
        {"dSpaceGetSublevel", [](dSpaceID s) { return Reading{double(dSpaceGetSublevel(s))}; }},
        {"dHashSpaceGetLevels",
         [](dSpaceID s) {
             // The two levels come back through pointers and are compared as a pair, so the guide
             // has to give them as a list, lowest first.
             int lo = 0, hi = 0;
             dHashSpaceGetLevels(s, &lo, &hi);
             return Reading{double(lo), double(hi)};
         }},
    };
    return m;
}

// Whether reading r is the value v (exactly: defaults are set, not computed).
::testing::AssertionResult is(const Reading& r, const Value& v) {
    Reading want = v.numbers;
    // Three rows of four with ones at 0, 5 and 10. A reading of four numbers, such as a
    // quaternion, can never equal this, so its row has to be written as a list.
    if (v.identity) want = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // Gives an unreadable cell its own message instead of a comparison with an empty list.
    if (want.empty()) return ::testing::AssertionFailure() << "no figure in the table";
    // Vector comparison includes the length, so a list that parseValue cut short fails as well.
    if (r != want) {
        auto show = [](const Reading& x) {
            std::ostringstream o;
            for (double d : x)
                o << d << " ";
            return o.str();
        };
        return ::testing::AssertionFailure()
               << "reads " << show(r) << "; the table says " << show(want);
    }
    return ::testing::AssertionSuccess();
}

// The library is opened and closed around each test. The worlds and spaces made in the test body
// are gone before TearDown runs.
class Defaults : public ::testing::Test {
  protected:
    void SetUp() override { dInitZARVO(); }
    void TearDown() override { dCloseZARVO(); }
};

// Works in two directions. Each row's key is looked up in the four maps in turn, and the first
// that knows it decides what is created and read, so a key belongs in one map only. Afterwards the
// keys seen are held against the maps to find rows the guide lacks.
TEST_F(Defaults, TheGuidesTableIsWhatTheGettersRead) {
    const std::vector<Row> rows = defaultsTable();
    // Fatal, because with few or no rows the loop below would check next to nothing.
    ASSERT_GT(rows.size(), 40u) << "the table of docs/guide.md was not found";
    std::set<std::string> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE("guide.md line " + std::to_string(row.line) + ": " + row.setting);
        const Value v = parseValue(row.value);
        // insert reports false for a key already present. The repeated row is still checked
        // against its getter.
        EXPECT_TRUE(seen.insert(row.key).second) << "two rows read " << row.key;
        if (auto it = worldReads().find(row.key); it != worldReads().end()) {
            // A new world for each row, so nothing set for an earlier row can leak into this one.
            Fresh f;
            EXPECT_TRUE(is(it->second(f.world), v));
        } else if (auto bt = bodyReads().find(row.key); bt != bodyReads().end()) {
            Fresh f;
            EXPECT_TRUE(is(bt->second(f.body), v));
            // Fails both ways: for a row marked as copied that the test does not know as such, and
            // for a copied setting whose row does not say so.
            EXPECT_EQ(v.copiedFromWorld, kChangedBodyReadings.count(row.key) == 1);
            if (v.copiedFromWorld) {
                // A body takes the world's values as they are when it is
                // created, and keeps them when the world's change later.
                changeCopiedWorldSettings(f.world);
                dBodyID later = dBodyCreate(f.world);
                EXPECT_EQ(bt->second(later), kChangedBodyReadings.at(row.key));
                EXPECT_TRUE(is(bt->second(f.body), v));
            }
        } else if (auto jt = jointRows().find(row.key); jt != jointRows().end()) {
            const JointRow& jr = jt->second;
            // Searches the whole cell, unlike parseValue, which wants the phrase at the start. A
            // cell such as "0.2 (the world's ERP)" therefore counts here while its figure still
            // parses as 0.2.
            const bool fromWorld = row.value.find("the world's") != std::string::npos;
            for (std::size_t k = 0; k < jr.count; ++k) {
                const JointKind& kind = jr.kinds[k];
                SCOPED_TRACE(kind.name);
                Fresh f;
                dJointID j = kind.create(f.world, nullptr);
                // Group 0 is the bare parameter number; the message counts groups from 1.
                for (int g = 0; g < kind.groups; ++g)
                    EXPECT_TRUE(is({kind.get(j, jr.param + g * dParamGroup)}, v))
                        << "group " << g + 1;
                if (fromWorld) {
                    // The joint copies the world's ERP or CFM when created.
                    const bool erp = row.key.find("ERP") != std::string::npos;
                    // The key picks the setting: "dParamStopERP" contains "ERP" and uses 0.45,
                    // "dParamStopCFM" does not and uses 3e-5. Both must differ from the defaults,
                    // or the copy would go unnoticed.
                    const dReal world = erp ? 0.45 : 3e-5;
                    if (erp)
                        dWorldSetERP(f.world, world);
                    else
                        dWorldSetCFM(f.world, world);
                    // The second joint must show the new value in every group, while the first
                    // one, made before the change, must still show the guide's figure.
                    dJointID later = kind.create(f.world, nullptr);
                    for (int g = 0; g < kind.groups; ++g)
                        EXPECT_EQ(kind.get(later, jr.param + g * dParamGroup), world);
                    EXPECT_TRUE(is({kind.get(j, jr.param)}, v));
                }
            }
        } else if (auto gt = geomReads().find(row.key); gt != geomReads().end()) {
            // A hash space, because dHashSpaceGetLevels is among the readers; the others are run
            // on the same kind.
            dSpaceID s = dHashSpaceCreate(nullptr);
            EXPECT_TRUE(is(gt->second(s), v));
            dSpaceDestroy(s);
        } else {
            // A row added to the guide needs a reader in one of the four maps before this test
            // passes.
            ADD_FAILURE() << "the test does not know the getter `" << row.key << "`";
        }
    }
    // And the table leaves out nothing the test knows.
    auto requireAll = [&](const auto& m) {
        // Generic because the maps differ in their value types; only the keys are used.
        for (const auto& kv : m)
            EXPECT_EQ(seen.count(kv.first), 1u) << "the table has no row read with " << kv.first;
    };
    requireAll(worldReads());
    requireAll(bodyReads());
    requireAll(jointRows());
    requireAll(geomReads());
}

} // namespace
