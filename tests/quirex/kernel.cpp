// The tree library's kernel: radix sort ranks against a reference sort,
// container growth and counters, random indices, and the geometric value
// operations against closed-form geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "Tuv/Tuv.h"

using namespace TuvMaths;
using namespace TuvCore;

namespace {

// ---------------------------------------------------------------------------
// Radix sort

template <class T, class Less> std::vector<udword> ReferenceRanks(const std::vector<T>& keys, Less less) {
    // A rank list holds key indices in sorted order, so r[0] is the index of the smallest key.
    // Keys {3, -1, -2, 0.5} give {2, 1, 3, 0}.
    std::vector<udword> r(keys.size());
    std::iota(r.begin(), r.end(), 0u);
    // Only the indices move; the comparison looks the keys up through them. Stability leaves equal
    // keys in ascending index order, which makes the expected ranks unique even with duplicates.
    std::stable_sort(r.begin(), r.end(), [&](udword a, udword b) { return less(keys[a], keys[b]); });
    return r;
}

// Copies the ranks into a vector, so a result can still be compared after the same sorter has run
// again. n must not exceed the number of keys last sorted.
std::vector<udword> Ranks(const RadixSort& rs, size_t n) { return std::vector<udword>(rs.GetRanks(), rs.GetRanks() + n); }

std::vector<udword> SortUnsigned(RadixSort& rs, const std::vector<udword>& k) {
    rs.Sort(k.data(), udword(k.size()), RADIX_UNSIGNED);
    return Ranks(rs, k.size());
}
std::vector<udword> SortSigned(RadixSort& rs, const std::vector<sdword>& k) {
    // The sorter takes integer keys as raw 32-bit words and the hint decides how they are ordered.
    // Without RADIX_SIGNED, -3 would be read as 4294967293 and land after 5.
    rs.Sort(reinterpret_cast<const udword*>(k.data()), udword(k.size()), RADIX_SIGNED);
    return Ranks(rs, k.size());
}
std::vector<udword> SortFloats(RadixSort& rs, const std::vector<float>& k) {
    rs.Sort(k.data(), udword(k.size()));
    return Ranks(rs, k.size());
}

// Distinct random floats over several magnitudes, both signs, no -0.
std::vector<float> DistinctFloats(std::mt19937& gen, size_t n, float lo, float hi) {
    // The loop ends only once n different values are found, so the range must hold at least that
    // many floats. The linear search makes it quadratic in n, which is acceptable at the sizes
    // used here.
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v;
    while (v.size() < n) {
        float f = d(gen);
        // -0 and +0 compare equal but differ in their bits, so a sort on bits could order them
        // where the float reference sees a tie.
        if (std::find(v.begin(), v.end(), f) == v.end() && !(f == 0.0f && std::signbit(f))) v.push_back(f);
    }
    return v;
}

TEST(QuirexRadixSort, SmallCasesAndRepeatHit) {
    RadixSort rs;
    const std::vector<float> f = {3.0f, -1.0f, -2.0f, 0.5f};
    // In ascending order the keys are -2, -1, 0.5, 3, found at indices 2, 1, 3, 0.
    EXPECT_EQ(SortFloats(rs, f), (std::vector<udword>{2, 1, 3, 0}));
    EXPECT_EQ(rs.GetNbHits(), 0u);
    // The same keys again: already in the order of the current ranks.
    EXPECT_EQ(SortFloats(rs, f), (std::vector<udword>{2, 1, 3, 0}));
    EXPECT_EQ(rs.GetNbHits(), 1u);
    EXPECT_EQ(rs.GetNbTotalCalls(), 2u);

    RadixSort s;
    const std::vector<sdword> ints = {5, -3, 0};
    EXPECT_EQ(SortSigned(s, ints), (std::vector<udword>{1, 2, 0}));
    RadixSort u;
    // The same bit patterns as the signed case, but -3 is now the largest value: 0 at index 2
    // comes first, then 5 at index 0, then index 1.
    const std::vector<udword> uints = {5u, udword(-3), 0u};
    EXPECT_EQ(SortUnsigned(u, uints), (std::vector<udword>{2, 0, 1}));
}

TEST(QuirexRadixSort, MatchesStableSortOnRandomKeysOfEveryKind) {
    std::mt19937 gen(1234);
    for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(17), size_t(256), size_t(3000)}) {
        SCOPED_TRACE(n);
        // Integers with many duplicates and with full-range values: the sort
        // is stable, so ranks match the reference exactly.
        std::uniform_int_distribution<udword> small(0, 40), full;
        std::vector<udword> uk(n), ukFull(n);
        std::vector<sdword> sk(n), skFull(n);
        for (size_t i = 0; i < n; i++) {
            // The shift puts values 0 to 40 into bits 20 to 25, so the two lowest bytes are zero
            // in every key and only the upper two bytes can decide the order.
            uk[i] = small(gen) << 20;
            ukFull[i] = full(gen);
            // Gives -20 to 20, so duplicates occur on both sides of zero.
            sk[i] = sdword(small(gen)) - 20;
            skFull[i] = sdword(full(gen));
        }
        RadixSort rs;
        // The duplicate-heavy keys go first, while the sorter has no earlier ranks: ties then stay
        // in index order, as in the reference. The full-range keys that follow start from
        // carried-over ranks, but they hardly ever tie; 3000 keys make about 4.5 million pairs
        // against 2^32 values.
        EXPECT_EQ(SortUnsigned(rs, uk), ReferenceRanks(uk, std::less<udword>()));
        EXPECT_EQ(SortUnsigned(rs, ukFull), ReferenceRanks(ukFull, std::less<udword>()));
        RadixSort rs2;
        EXPECT_EQ(SortSigned(rs2, sk), ReferenceRanks(sk, std::less<sdword>()));
        EXPECT_EQ(SortSigned(rs2, skFull), ReferenceRanks(skFull, std::less<sdword>()));

        // Distinct floats: mixed signs over a wide range, all negative,
        // and all negative sharing one top byte (the reversal path), each
        // with a fresh sorter and with one that holds earlier ranks.
        RadixSort reused;
        // The range from -1.99 to -1.01 has top byte 0xBF throughout, and the one from 2.0 to 3.99
        // has 0x40, so in those two sets the sign and exponent byte cannot separate the keys. The
        // braces fix the order of the calls, and with it the random sequence.
        for (auto keys : {DistinctFloats(gen, n, -1e6f, 1e6f), DistinctFloats(gen, n, -1e-3f, 1e-3f),
                          DistinctFloats(gen, n, -1e6f, -1e-6f), DistinctFloats(gen, n, -1.99f, -1.01f),
                          DistinctFloats(gen, n, 2.0f, 3.99f)}) {
            const std::vector<udword> expected = ReferenceRanks(keys, std::less<float>());
            RadixSort fresh;
            EXPECT_EQ(SortFloats(fresh, keys), expected);
            // This sorter enters with the ranks of the previous key set, which have nothing to do
            // with the new keys, so a wrong order left over from them would show here.
            EXPECT_EQ(SortFloats(reused, keys), expected);
        }
    }
}

TEST(QuirexRadixSort, FloatsWithDuplicatesComeOutInOrder) {
    // Equal negative keys may come out in either order; the keys themselves
    // must be sorted and every index must appear once.
    std::mt19937 gen(77);
    std::uniform_int_distribution<int> d(-30, 30);
    std::vector<float> keys(2000);
    // Keys are multiples of 0.25 from -7.5 to 7.5, most of them raised by 0.125. That allows at
    // most 122 different values among 2000 keys, so duplicates are certain.
    for (float& k : keys) k = float(d(gen)) * 0.25f + (d(gen) == 0 ? 0.0f : 0.125f);
    RadixSort rs;
    std::vector<udword> r = SortFloats(rs, keys);
    // Only neighbours are compared, and ties are allowed. ASSERT stops at the first bad pair
    // instead of reporting thousands.
    for (size_t i = 1; i < r.size(); i++) ASSERT_LE(keys[r[i - 1]], keys[r[i]]);
    // The order check alone would accept one index repeated throughout. Sorting the ranks must
    // give back 0 to n-1, which a lost or doubled index would break.
    std::vector<udword> sorted = r;
    std::sort(sorted.begin(), sorted.end());
    std::vector<udword> ids(r.size());
    std::iota(ids.begin(), ids.end(), 0u);
    EXPECT_EQ(sorted, ids);
}

TEST(QuirexRadixSort, RanksCarryOverBetweenCallsOfTheSameSize) {
    std::mt19937 gen(5);
    RadixSort rs;
    std::vector<float> a = DistinctFloats(gen, 500, -100.0f, 100.0f);
    EXPECT_EQ(SortFloats(rs, a), ReferenceRanks(a, std::less<float>()));

    // Different keys of the same count: the passes start from the previous
    // ranks and must still sort correctly.
    std::vector<float> b = DistinctFloats(gen, 500, -100.0f, 100.0f);
    EXPECT_EQ(SortFloats(rs, b), ReferenceRanks(b, std::less<float>()));

    // Nearly the same keys: still correct; an exact repeat is a hit.
    std::vector<float> c = b;
    // Two distinct keys trade places, so the carried-over ranks are close to right but no longer
    // sorted. Taking them for a hit would give a wrong result.
    std::swap(c[10], c[20]);
    c[30] += 0.001f;
    EXPECT_EQ(SortFloats(rs, c), ReferenceRanks(c, std::less<float>()));
    // The count is read here and later checks are relative to it, so they do not depend on how
    // many hits the earlier sorts produced.
    const udword hits = rs.GetNbHits();
    const std::vector<udword> before = Ranks(rs, c.size());
    EXPECT_EQ(SortFloats(rs, c), before);
    EXPECT_EQ(rs.GetNbHits(), hits + 1);

    // A different count starts afresh; already sorted input is a hit with
    // the identity ranks.
    std::vector<float> sorted(100);
    // The keys run from -50 to 49 in ascending order. A sorter that starts over from identity
    // ranks finds them already in order, which is why the first call with this count is a hit.
    for (size_t i = 0; i < sorted.size(); i++) sorted[i] = float(i) - 50.0f;
    std::vector<udword> id(100);
    std::iota(id.begin(), id.end(), 0u);
    EXPECT_EQ(SortFloats(rs, sorted), id);
    EXPECT_EQ(rs.GetNbHits(), hits + 2);
    std::vector<float> small = {2.0f, 1.0f};
    EXPECT_EQ(SortFloats(rs, small), (std::vector<udword>{1, 0}));
}

TEST(QuirexRadixSort, NullOrEmptyInputLeavesRanksAlone) {
    RadixSort rs;
    const std::vector<float> f = {1.0f, -1.0f};
    // Leaves ranks {1, 0} and one counted call behind, the state that the calls below must not
    // disturb.
    SortFloats(rs, f);
    const udword calls = rs.GetNbTotalCalls();
    // The cast gives the null pointer a type, which selects the float overload; the udword cast
    // further down does the same for the integer one.
    rs.Sort(static_cast<const float*>(nullptr), 2);
    rs.Sort(f.data(), 0);
    rs.Sort(static_cast<const udword*>(nullptr), 2, RADIX_UNSIGNED);
    EXPECT_EQ(rs.GetNbTotalCalls(), calls);
    EXPECT_EQ(Ranks(rs, 2), (std::vector<udword>{1, 0}));
    EXPECT_NE(rs.GetRecyclable(), nullptr);
}

// ---------------------------------------------------------------------------
// Container

udword ExpectedRam(std::initializer_list<const Container*> live) {
    // Adds up what each container reports about itself, to be compared with the growth of the
    // global total. The list must name every container made since the baseline was taken and still
    // alive, or the two sums differ.
    udword ram = 0;
    for (const Container* c : live) ram += c->GetUsedRam();
    return ram;
}

TEST(QuirexContainer, GrowthAndCounters) {
    // The counters are shared by all containers in the process, so the test records where they
    // stand and checks differences instead of absolute values.
    const udword baseCount = Container::GetNbContainers();
    const udword baseRam = Container::GetTotalUsedRam();
    {
        // The inner scope ends the containers' lives before the last two checks, which need the
        // destructors to have given back both the count and the memory.
        Container c;
        EXPECT_EQ(Container::GetNbContainers(), baseCount + 1);
        std::vector<udword> capacities;
        for (udword i = 0; i < 9; i++) {
            c.Add(i * 10);
            capacities.push_back(c.GetCapacity());
        }
        // Capacity starts at 2 and doubles when an entry no longer fits: the third entry brings 4,
        // the fifth 8 and the ninth 16.
        EXPECT_EQ(capacities, (std::vector<udword>{2, 2, 4, 4, 8, 8, 8, 8, 16}));
        for (udword i = 0; i < 9; i++) EXPECT_EQ(c[i], i * 10);
        // Used memory follows capacity and not the number of entries: the object itself plus 16
        // slots of 4 bytes, although only 9 are filled.
        EXPECT_EQ(c.GetUsedRam(), udword(sizeof(Container)) + 16 * 4);

        Container d;
        // Resize reserves exactly what is asked for and adds no entries.
        EXPECT_TRUE(d.Resize(5));
        EXPECT_EQ(d.GetCapacity(), 5u);
        EXPECT_EQ(d.GetNbEntries(), 0u);
        const udword bulk[7] = {1, 2, 3, 4, 5, 6, 7};
        d.Add(bulk, 7);
        EXPECT_EQ(d.GetNbEntries(), 7u);
        // Seven entries do not fit in 5 slots; doubling to 10 is enough, so bulk adding follows
        // the growth factor instead of allocating exactly 7.
        EXPECT_EQ(d.GetCapacity(), 10u);
        EXPECT_EQ(Container::GetTotalUsedRam() - baseRam, ExpectedRam({&c, &d}));

        Container e(3, 1.5f);
        EXPECT_EQ(e.GetCapacity(), 3u);
        // The first three entries fill the initial size, and the fourth triggers one growth by the
        // factor 1.5.
        for (udword i = 0; i < 4; i++) e.Add(i);
        EXPECT_EQ(e.GetCapacity(), 4u); // 3 * 1.5 truncated
        EXPECT_EQ(Container::GetNbContainers(), baseCount + 3);
        EXPECT_EQ(Container::GetTotalUsedRam() - baseRam, ExpectedRam({&c, &d, &e}));

        // Reset drops the entries but keeps the storage, so the 16 slots are still there for the
        // next two entries. Refit then trims the storage to those two.
        c.Reset();
        EXPECT_EQ(c.GetCapacity(), 16u);
        c.Add(4).Add(5);
        EXPECT_TRUE(c.Refit());
        EXPECT_EQ(c.GetCapacity(), 2u);
        // Empty gives the storage back, unlike Reset. With no entries left, Refit has nothing to
        // trim to and reports false, as does a requested size of zero.
        c.Empty();
        EXPECT_EQ(c.GetCapacity(), 0u);
        EXPECT_FALSE(c.Refit());
        EXPECT_FALSE(c.SetSize(0));
        EXPECT_EQ(Container::GetTotalUsedRam() - baseRam, ExpectedRam({&c, &d, &e}));
    }
    EXPECT_EQ(Container::GetNbContainers(), baseCount);
    EXPECT_EQ(Container::GetTotalUsedRam(), baseRam);
}

TEST(QuirexContainer, CopiesOwnTheirEntries) {
    const udword baseCount = Container::GetNbContainers();
    const udword baseRam = Container::GetTotalUsedRam();
    {
        Container a;
        a.Add(1).Add(2).Add(3);
        Container b(a);
        // Writing to the copy and growing it must leave the source at its three entries with 1 in
        // front; shared storage would show 99 in both.
        b[0] = 99;
        b.Add(4);
        EXPECT_EQ(a.GetNbEntries(), 3u);
        EXPECT_EQ(a[0], 1u);
        EXPECT_EQ(b[0], 99u);
        Container c;
        c = b;
        // The assigned container must outlive the contents of its source: after b is emptied, c
        // still holds 99, 2, 3, 4.
        b.Empty();
        EXPECT_EQ(c.GetNbEntries(), 4u);
        EXPECT_EQ(c[3], 4u);
        EXPECT_EQ(Container::GetTotalUsedRam() - baseRam, ExpectedRam({&a, &b, &c}));
    }
    EXPECT_EQ(Container::GetNbContainers(), baseCount);
    EXPECT_EQ(Container::GetTotalUsedRam(), baseRam);
}

TEST(QuirexContainer, SearchAndDeletion) {
    Container c;
    for (udword v : {5u, 7u, 9u, 7u, 11u}) c.Add(v);
    udword where = 0;
    EXPECT_TRUE(c.Contains(7, &where));
    // 7 is stored at indices 1 and 3; the search reports the first.
    EXPECT_EQ(where, 1u);
    EXPECT_FALSE(c.Contains(8));
    // 9 is already present and is not added again, while 13 is appended. The entries are now 5, 7,
    // 9, 7, 11, 13, the list the steps below walk through.
    c.AddUnique(9).AddUnique(13);
    EXPECT_EQ(c.GetNbEntries(), 6u);
    EXPECT_EQ(c.GetLast(), 13u);

    struct Step {
        udword entry;
        bool next;
        FindMode mode;
        udword expected;
    };
    // Stepping past an end either stays put with FIND_CLAMP or moves to the opposite end with
    // FIND_WRAP: after 13 comes 13 or 5. An entry that is not in the list, such as 42, comes back
    // unchanged in both directions.
    const Step steps[] = {
        {5, true, FIND_CLAMP, 7},   {13, true, FIND_WRAP, 5},  {13, true, FIND_CLAMP, 13},
        {5, false, FIND_WRAP, 13},  {5, false, FIND_CLAMP, 5}, {9, false, FIND_CLAMP, 7},
        {42, true, FIND_WRAP, 42},  {42, false, FIND_WRAP, 42},
    };
    for (const Step& s : steps) {
        // The find calls replace their argument with the neighbour, so each step works on a copy
        // of its table value.
        udword e = s.entry;
        if (s.next)
            c.FindNext(e, s.mode);
        else
            c.FindPrev(e, s.mode);
        EXPECT_EQ(e, s.expected) << "entry " << s.entry << (s.next ? " next" : " prev") << " mode " << s.mode;
    }

    // Delete moves the last entry into the hole; DeleteKeepingOrder shifts.
    EXPECT_TRUE(c.Delete(7));
    // The first 7, at index 1, is removed and 13 from the end takes its place. The second 7 stays,
    // so one call deletes one occurrence.
    EXPECT_EQ(std::vector<udword>(c.GetEntries(), c.GetEntries() + c.GetNbEntries()),
              (std::vector<udword>{5, 13, 9, 7, 11}));
    EXPECT_TRUE(c.DeleteKeepingOrder(13));
    EXPECT_EQ(std::vector<udword>(c.GetEntries(), c.GetEntries() + c.GetNbEntries()),
              (std::vector<udword>{5, 9, 7, 11}));
    EXPECT_FALSE(c.Delete(42));
    EXPECT_FALSE(c.DeleteKeepingOrder(42));
    c.DeleteLastEntry();
    EXPECT_EQ(c.GetNbEntries(), 3u);
    c.ForceSize(100);
    // After asking for 100 entries the count must equal the capacity, so the container does not
    // claim slots beyond its storage.
    EXPECT_EQ(c.GetNbEntries(), c.GetCapacity());
}

// ---------------------------------------------------------------------------
// Random numbers and alignment

TEST(QuirexRandom, IndexGeneratorAndAlignment) {
    // The generator's documented recurrence from its load-time seed of 42.
    uint64_t seed = 42;
    for (udword max : {10u, 1000u, 7u, 0xffffffffu, 1u}) {
        // The 64-bit product does not overflow, and the mask keeps the low 32 bits. From 42 the
        // first seed is 694878739, so an index below 10 comes out as 9. The match needs this test
        // to make the first draw from the generator in the process, since its state is global.
        seed = (seed * 2147001325ull + 715136305ull) & 0xffffffffull;
        EXPECT_EQ(GetRandomIndex(max), udword(seed % max));
    }
    // A limit of zero gives 0, where the plain remainder would divide by zero.
    EXPECT_EQ(GetRandomIndex(0), 0u);

    // The result is the lowest set bit of the address: 24 is 16 + 8 and gives 8, 96 is 64 + 32 and
    // gives 32. Zero has no set bit and gives 0. An address of 2^40 gives 0x80000000, the largest
    // power of two that a udword holds.
    const std::pair<std::uintptr_t, udword> cases[] = {
        {24, 8}, {0, 0}, {1, 1}, {96, 32}, {0x80000000u, 0x80000000u}, {std::uintptr_t(1) << 40, 0x80000000u}};
    for (const auto& c : cases) EXPECT_EQ(Alignment(c.first), c.second) << c.first;

    SRand(3);
    for (int i = 0; i < 50; i++) {
        Point u, p;
        u.UnitRandomVector();
        p.PositiveUnitRandomVector();
        EXPECT_NEAR(u.Magnitude(), 1.0f, 1e-5f);
        EXPECT_NEAR(p.Magnitude(), 1.0f, 1e-5f);
        EXPECT_GE(p.Min(), 0.0f);
    }
}

// ---------------------------------------------------------------------------
// Geometry

Matrix4x4 RigidTransform(float angle, const Point& axisIn, const Point& trans) {
    // Row-vector rotation about a unit axis (Rodrigues), then translation.
    Point a = axisIn;
    // The rotation formula is valid only for a unit axis, so the copy is normalised and callers
    // may pass any length except zero.
    a.Normalize();
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    // Each row is the image of one coordinate axis, which is the transpose of the usual
    // column-vector form. A quarter turn about z has c = 0, s = 1, t = 1 and gives rows (0, 1, 0),
    // (-1, 0, 0), (0, 0, 1).
    Matrix3x3 r(t * a.x * a.x + c, t * a.x * a.y + s * a.z, t * a.x * a.z - s * a.y, t * a.x * a.y - s * a.z,
                t * a.y * a.y + c, t * a.y * a.z + s * a.x, t * a.x * a.z + s * a.y, t * a.y * a.z - s * a.x,
                t * a.z * a.z + c);
    return Matrix4x4(r, trans);
}

// Compares component by component, so a failure names the axis. A tolerance of 0 demands equal
// values.
void ExpectNear(const Point& a, const Point& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(QuirexGeometry, RowVectorProductsAndRigidInverse) {
    // A quarter turn about z maps x to y: row 0 of the matrix is the image
    // of the x axis, and the translation sits in row 3.
    const Matrix4x4 m = RigidTransform(TUV_PI / 2, Point(0, 0, 1), Point(10, 20, 30));
    ExpectNear(Point(1, 0, 0) * m, Point(10, 21, 30), 1e-5f);
    // Converting to 3x3 keeps the rotation and drops row 3, so the point is turned but not moved.
    ExpectNear(Point(1, 0, 0) * Matrix3x3(m), Point(0, 1, 0), 1e-6f);
    const HPoint h = HPoint(1, 0, 0, 0) * m; // w = 0: a direction, no translation
    ExpectNear(h, Point(0, 1, 0), 1e-6f);
    EXPECT_FLOAT_EQ(h.w, 0.0f);
    EXPECT_FLOAT_EQ((HPoint(1, 2, 3, 1) * m).w, 1.0f);

    std::mt19937 gen(9);
    std::uniform_real_distribution<float> d(-5.0f, 5.0f);
    for (int i = 0; i < 20; i++) {
        const Matrix4x4 t = RigidTransform(d(gen), Point(d(gen), d(gen), d(gen) + 0.1f), Point(d(gen), d(gen), d(gen)));
        Matrix4x4 inv;
        InvertPRMatrix(inv, t);
        const Point p(d(gen), d(gen), d(gen));
        // With row vectors the leftmost matrix acts first: p goes through t and then back through
        // its inverse.
        ExpectNear((p * t) * inv, p, 1e-4f);
        EXPECT_FLOAT_EQ(inv.m[0][3], 0.0f);
        EXPECT_FLOAT_EQ(inv.m[3][3], 1.0f);
        // The general inverse agrees with the rigid one.
        Matrix4x4 g = t;
        g.Invert();
        for (udword r = 0; r < 4; r++)
            for (udword c = 0; c < 4; c++) EXPECT_NEAR(g.m[r][c], inv.m[r][c], 1e-4f);
        // In-place inversion.
        Matrix4x4 same = t;
        // Source and destination are one object, so the inversion must read every element it needs
        // before overwriting it. The result is compared exactly, without a tolerance.
        InvertPRMatrix(same, same);
        EXPECT_EQ(same, inv);
    }
}

TEST(QuirexGeometry, GeneralInverseAndDeterminant) {
    Matrix4x4 m;
    m.Zero();
    // Upper triangular: the determinant is the product of the diagonal.
    const float diag[4] = {2, -3, 0.5f, 4};
    for (udword i = 0; i < 4; i++) {
        // The diagonal product is 2 * -3 * 0.5 * 4 = -12. The elements above it are nonzero, for
        // instance 2 at row 0, column 1, so the inverse is more than a list of reciprocals.
        m.m[i][i] = diag[i];
        for (udword j = i + 1; j < 4; j++) m.m[i][j] = float(i + 2 * j);
    }
    EXPECT_NEAR(m.Determinant(), -12.0f, 1e-4f);
    Matrix4x4 inv = m;
    inv.Invert();
    const Matrix4x4 prod = m * inv;
    for (udword r = 0; r < 4; r++)
        for (udword c = 0; c < 4; c++) EXPECT_NEAR(prod.m[r][c], r == c ? 1.0f : 0.0f, 1e-5f);

    // Nearly singular: left unchanged.
    Matrix4x4 s;
    s.Identity();
    // The determinant is now 1e-8. Dividing by it would blow up the elements, so Invert is
    // expected to refuse, and the exact comparison shows that nothing was touched.
    s.m[2][2] = 1e-8f;
    const Matrix4x4 before = s;
    s.Invert();
    EXPECT_EQ(s, before);

    // Matrix3x3 -> Matrix4x4 has no translation and a unit corner.
    Matrix3x3 r(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const Matrix4x4 w(r);
    EXPECT_EQ(w.GetTrans(), Point(0, 0, 0));
    EXPECT_FLOAT_EQ(w.m[3][3], 1.0f);
    EXPECT_FLOAT_EQ(w.m[1][3], 0.0f);
    EXPECT_FLOAT_EQ(w.m[2][1], 8.0f);
}

TEST(QuirexGeometry, PlanesAndProjection) {
    const Point p0(1, 0, 0), p1(0, 2, 0), p2(0, 0, 3);
    // The edge cross product is (6, 3, 2), of length 7, so the normal points away from the origin.
    // The plane reads 6x + 3y + 2z = 6, and dividing by 7 gives the distance of 6/7 used below.
    const Plane pl(p0, p1, p2);
    EXPECT_NEAR(pl.n.Magnitude(), 1.0f, 1e-6f);
    for (const Point& p : {p0, p1, p2}) EXPECT_NEAR(pl.Distance(p), 0.0f, 1e-6f);
    // The intercept form x/1 + y/2 + z/3 = 1: the origin is 6/7 away on the
    // negative side.
    EXPECT_NEAR(pl.Distance(Point(0, 0, 0)), -6.0f / 7.0f, 1e-6f);

    Point q(3, -1, 2);
    q.ProjectToPlane(pl);
    EXPECT_NEAR(pl.Distance(q), 0.0f, 1e-5f);
    const Point moved = Point(3, -1, 2) - q;
    // The ^ operator is the cross product; it vanishes when the displacement is parallel to the
    // normal, so the point took the shortest way to the plane.
    EXPECT_NEAR((moved ^ pl.n).Magnitude(), 0.0f, 1e-5f);

    // Degenerate triangle: the zero normal is kept.
    const Plane flat(Point(1, 1, 1), Point(2, 2, 2), Point(3, 3, 3));
    // The three points lie on one line, so the edge cross product is zero and has no direction to
    // normalise.
    EXPECT_TRUE(flat.n.IsZero());

    // A carried plane holds the carried points.
    const Matrix4x4 m = RigidTransform(0.7f, Point(1, 2, 3), Point(-4, 5, 6));
    const Plane moved2 = pl * m;
    for (const Point& p : {p0, p1, p2}) EXPECT_NEAR(moved2.Distance(p * m), 0.0f, 1e-5f);
    // A rigid transform keeps signed distances, so the origin's image must stay 6/7 away on the
    // negative side. This also catches a flipped normal, which the three points on the plane
    // cannot.
    EXPECT_NEAR(moved2.Distance(Point(0, 0, 0) * m), -6.0f / 7.0f, 1e-5f);
}

TEST(QuirexGeometry, RayAndSegmentDistances) {
    // The direction has length 2 on purpose: t counts multiples of the direction, not units of
    // length, so a point at x = 4 gives t = 2.
    const Ray ray(Point(0, 0, 0), Point(2, 0, 0));
    float t = -1;
    EXPECT_FLOAT_EQ(ray.SquareDistance(Point(4, 3, 0), &t), 9.0f);
    EXPECT_FLOAT_EQ(t, 2.0f);
    EXPECT_FLOAT_EQ(ray.SquareDistance(Point(-3, 4, 0), &t), 25.0f); // behind the origin
    EXPECT_FLOAT_EQ(t, 0.0f);

    const Segment seg(Point(0, 0, 0), Point(4, 0, 0));
    struct Case {
        Point p;
        float t, d2;
    };
    // The parameter is clamped to the range 0 to 1. (1, 2, 0) projects inside at 1/4, while (7, 4,
    // 0) projects past the end, is clamped to 1 and measures 3 * 3 + 4 * 4 = 25 from (4, 0, 0).
    const Case cases[] = {{Point(1, 2, 0), 0.25f, 4.0f}, {Point(-1, 0, 1), 0.0f, 2.0f}, {Point(4, 0, 5), 1.0f, 25.0f},
                          {Point(7, 4, 0), 1.0f, 25.0f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(seg.SquareDistance(c.p, &t), c.d2);
        EXPECT_FLOAT_EQ(t, c.t);
    }
    const LSS capsule(seg, 1.0f);
    EXPECT_TRUE(capsule.Contains(Point(2, 0.9f, 0)));
    EXPECT_FALSE(capsule.Contains(Point(5.1f, 0, 0)));
    // A sphere is inside when its distance to the segment plus its radius does not exceed the
    // capsule's radius. 0.5 + 0.5 just touches and counts as inside; 0.6 + 0.5 does not.
    EXPECT_TRUE(capsule.Contains(Sphere(Point(3, 0, 0.5f), 0.5f)));
    EXPECT_FALSE(capsule.Contains(Sphere(Point(3, 0, 0.6f), 0.5f)));
}

TEST(QuirexGeometry, AxisAlignedBoxes) {
    AABB a, b;
    a.SetMinMax(Point(0, 0, 0), Point(2, 2, 2));
    b.SetMinMax(Point(1, -1, 1), Point(3, 1, 5));
    AABB u = a;
    u.Add(b);
    ExpectNear(u.GetMin(), Point(0, -1, 0), 0.0f);
    ExpectNear(u.GetMax(), Point(3, 2, 5), 0.0f);
    // The receiver is the inner box and the argument the outer one.
    EXPECT_TRUE(a.IsInside(u));
    EXPECT_TRUE(a.IsInside(a)); // inclusive
    EXPECT_FALSE(u.IsInside(a));

    AABB cube;
    b.MakeCube(cube);
    // The half extents of b are (1, 1, 2), and the cube takes the largest for each axis around the
    // same centre.
    EXPECT_EQ(cube.mExtents, Point(2, 2, 2));
    EXPECT_EQ(cube.mCenter, b.mCenter);

    Point pts[8];
    EXPECT_FALSE(b.ComputePoints(nullptr));
    ASSERT_TRUE(b.ComputePoints(pts));
    Sphere s;
    b.MakeSphere(s);
    Plane planes[6];
    ASSERT_TRUE(b.ComputePlanes(planes));
    const Point min = b.GetMin(), max = b.GetMax();
    for (udword k = 0; k < 8; k++) {
        // Corner k: x at max for 1, 2, 5, 6; y at max for 2, 3, 6, 7; z at max from 4.
        const bool hx = k == 1 || k == 2 || k == 5 || k == 6, hy = k == 2 || k == 3 || k == 6 || k == 7, hz = k >= 4;
        EXPECT_EQ(pts[k], Point(hx ? max.x : min.x, hy ? max.y : min.y, hz ? max.z : min.z)) << k;
        EXPECT_TRUE(s.Contains(pts[k]));
        udword onPlanes = 0;
        for (const Plane& p : planes) {
            // The plane normals point outwards, so a corner is on or behind each plane and its
            // signed distance is not positive.
            EXPECT_LE(p.Distance(pts[k]), 1e-6f);
            if (std::fabs(p.Distance(pts[k])) < 1e-6f) onPlanes++;
        }
        EXPECT_EQ(onPlanes, 3u); // every corner lies on three faces
    }
    EXPECT_EQ(planes[0].n, Point(1, 0, 0));
    EXPECT_EQ(planes[3].n, Point(0, -1, 0));
    EXPECT_FLOAT_EQ(planes[4].Distance(Point(0, 0, 5)), 0.0f);

    // A rotated box contains the rotated corners.
    const Matrix4x4 m = RigidTransform(0.6f, Point(1, 1, 0), Point(1, 2, 3));
    AABB r;
    b.Rotate(m, r);
    for (const Point& p : pts) {
        const Point q = p * m;
        for (udword i = 0; i < 3; i++) EXPECT_LE(std::fabs(q[i] - r.mCenter[i]), r.mExtents[i] + 1e-5f);
    }
    // ... and is the tightest such box: some corner reaches each face.
    for (udword i = 0; i < 3; i++) {
        // Tracks the farthest corner along this axis. If it equals the half extent there is no
        // slack, which the containment check above would not notice.
        float reach = 0;
        for (const Point& p : pts) reach = std::max(reach, std::fabs((p * m)[i] - r.mCenter[i]));
        EXPECT_NEAR(reach, r.mExtents[i], 1e-5f);
    }
}

// A positive margin demands that each corner lies at least that deep inside; a negative one
// tolerates corners that stick out by that much.
bool CornersInside(const OBB& inner, const OBB& outer, float margin) {
    Point pts[8];
    inner.ComputePoints(pts);
    for (const Point& p : pts) {
        const Point d = p - outer.mCenter;
        for (udword i = 0; i < 3; i++)
            if (std::fabs(d | outer.mRot.GetRow(i)) > outer.mExtents[i] - margin) return false;
    }
    return true;
}

TEST(QuirexGeometry, OrientedBoxes) {
    AABB local;
    local.SetCenterExtents(Point(1, 0, 0), Point(1, 2, 3));
    const Matrix4x4 m = RigidTransform(0.9f, Point(0.3f, 1, 0.2f), Point(5, -2, 1));
    OBB box;
    box.Create(local, m);
    Point lp[8], op[8];
    local.ComputePoints(lp);
    box.ComputePoints(op);
    // Corners must match index by index, so the oriented box numbers them in the same order as the
    // local box it was made from.
    for (udword k = 0; k < 8; k++) ExpectNear(op[k], lp[k] * m, 1e-5f);

    // Strict interior: a face point is outside, a point just inside is in.
    const OBB axis(Point(0, 0, 0), Point(1, 2, 3), Matrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 1));
    EXPECT_FALSE(axis.ContainsPoint(Point(1, 0, 0)));
    EXPECT_FALSE(axis.ContainsPoint(Point(0, 0, -3)));
    EXPECT_TRUE(axis.ContainsPoint(Point(0.99f, 1.99f, 2.99f)));

    // Box-in-box against the corner test (a box lies in a convex box iff
    // its corners do), away from the boundary.
    std::mt19937 gen(31);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // Counts both outcomes, so that a change to the random ranges cannot quietly leave one of the
    // two branches untested.
    udword inside = 0, outside = 0;
    for (int i = 0; i < 400; i++) {
        const Matrix4x4 mo = RigidTransform(3 * d(gen), Point(d(gen), d(gen), d(gen) + 0.01f), Point(0, 0, 0));
        const Matrix4x4 mi = RigidTransform(3 * d(gen), Point(d(gen), d(gen), d(gen) + 0.01f), Point(0, 0, 0));
        const OBB outer(Point(d(gen), d(gen), d(gen)), Point(2, 3, 4), Matrix3x3(mo));
        const OBB inner(outer.mCenter + Point(d(gen), d(gen), d(gen)) * 1.5f,
                        Point(0.5f + std::fabs(d(gen)), 0.5f, 0.2f + std::fabs(d(gen))), Matrix3x3(mi));
        // Boxes whose corners come within about 1e-3 of the boundary satisfy neither condition and
        // are skipped, because rounding could decide them either way.
        const bool strictlyIn = CornersInside(inner, outer, 1e-3f);
        const bool clearlyOut = !CornersInside(inner, outer, -1e-3f);
        if (strictlyIn) {
            EXPECT_TRUE(inner.IsInside(outer));
            inside++;
        } else if (clearlyOut) {
            EXPECT_FALSE(inner.IsInside(outer));
            outside++;
        }
    }
    EXPECT_GT(inside, 20u);
    EXPECT_GT(outside, 20u);

    LSS lss;
    box.ComputeLSS(lss);
    // The capsule is convex, so holding the eight corners means holding the whole box. The factor
    // leaves room for rounding at corners that touch its surface.
    for (const Point& p : op) EXPECT_LE(lss.SquareDistance(p), lss.mRadius * lss.mRadius * 1.0001f);
}

TEST(QuirexGeometry, TriangleMeasures) {
    // A 3-4-5 right triangle and an equilateral one.
    const Triangle right(Point(0, 0, 0), Point(3, 0, 0), Point(0, 4, 0));
    EXPECT_FLOAT_EQ(right.Area(), 6.0f);
    EXPECT_FLOAT_EQ(right.Perimeter(), 12.0f);
    // The measure is 4 pi times the area over the squared perimeter, here about 0.524. The
    // equilateral triangle below reaches about 0.605.
    EXPECT_NEAR(right.Compacity(), 4.0f * TUV_PI * 6.0f / 144.0f, 1e-6f);
    EXPECT_FLOAT_EQ(right.MinEdgeLength(), 3.0f);
    EXPECT_FLOAT_EQ(right.MaxEdgeLength(), 5.0f);
    Point n;
    right.DenormalizedNormal(n);
    // The unnormalised normal is the cross product of two edges, so its length of 12 is twice the
    // area of 6.
    EXPECT_EQ(n, Point(0, 0, 12));
    right.Normal(n);
    EXPECT_EQ(n, Point(0, 0, 1));
    const Triangle equi(Point(0, 0, 0), Point(1, 0, 0), Point(0.5f, std::sqrt(3.0f) / 2, 0));
    EXPECT_NEAR(equi.Compacity(), TUV_PI * std::sqrt(3.0f) / 9.0f, 1e-6f);
    // A triangle collapsed to a point has zero area and zero perimeter; it must give 0 and not the
    // NaN of 0 / 0.
    EXPECT_EQ(Triangle(Point(1, 1, 1), Point(1, 1, 1), Point(1, 1, 1)).Compacity(), 0.0f);

    Point pt;
    // 9 is no vertex index, so the later check proves that the call wrote a result.
    udword nearVtx = 9;
    right.ComputePoint(0.7f, 0.1f, pt, &nearVtx);
    // The two parameters weigh vertices 1 and 2, and vertex 0 gets the remaining 0.2: 0.7 * 3 =
    // 2.1 and 0.1 * 4 = 0.4. Vertex 1 is the nearest.
    ExpectNear(pt, Point(2.1f, 0.4f, 0), 1e-6f);
    EXPECT_EQ(nearVtx, 1u);

    // Inflating with a constant border moves each vertex exactly that far
    // from the centre.
    Triangle fat = right;
    Point c;
    right.Center(c);
    fat.Inflate(0.5f, true);
    for (udword i = 0; i < 3; i++) EXPECT_NEAR(fat.mVerts[i].Distance(c), right.mVerts[i].Distance(c) + 0.5f, 1e-5f);
    Triangle scaled = right;
    // Without the constant border the amount is a fraction of each vertex's distance from the
    // centre, so 1.0 doubles that distance.
    scaled.Inflate(1.0f, false);
    for (udword i = 0; i < 3; i++) ExpectNear(scaled.mVerts[i] - c, (right.mVerts[i] - c) * 2.0f, 1e-5f);

    const Plane z0(0, 0, 1, 0);
    struct Case {
        float z0, z1, z2;
        PartVal expected;
    };
    // With a tolerance of 0.1, vertices closer than that count for neither side. Heights 0, 0.05
    // and -0.05 therefore lie on the plane, and 0, 0, 0.2 is on the plus side because only the
    // last vertex decides.
    const Case cases[] = {{1, 2, 3, TRI_PLUS_SPACE},   {-1, -2, -3, TRI_MINUS_SPACE}, {-1, 0, 1, TRI_INTERSECT},
                          {0, 0.05f, -0.05f, TRI_ON_PLANE}, {0, 0, 0.2f, TRI_PLUS_SPACE}};
    for (const Case& k : cases) {
        const Triangle t(Point(0, 0, k.z0), Point(1, 0, k.z1), Point(0, 1, k.z2));
        EXPECT_EQ(t.TestAgainstPlane(z0, 0.1f), k.expected) << k.z0 << " " << k.z1 << " " << k.z2;
    }
}

TEST(QuirexGeometry, IndexedTriangleReferences) {
    const IndexedTriangle t(4, 7, 9);
    struct Case {
        dTriIndex a, b;
        ubyte edge;
        dTriIndex opposite;
    };
    // Edge 0 joins the first and second vertex, edge 1 the first and third, edge 2 the second and
    // third, in either direction. A pair that is not an edge gives 0xff and an opposite vertex of
    // 0xffffffff.
    const Case cases[] = {{4, 7, 0, 9}, {7, 4, 0, 9}, {4, 9, 1, 7}, {9, 7, 2, 4}, {4, 5, 0xff, 0xffffffffu}};
    for (const Case& c : cases) {
        EXPECT_EQ(t.FindEdge(c.a, c.b), c.edge);
        EXPECT_EQ(t.OppositeVertex(c.a, c.b), c.opposite);
    }
    dTriIndex a, b, c;
    t.GetVRefs(1, a, b, c);
    // The edge's two ends come first and the opposite vertex last, so edge 1 of (4, 7, 9) gives 4,
    // 9, 7.
    EXPECT_EQ((std::vector<dTriIndex>{a, b, c}), (std::vector<dTriIndex>{4, 9, 7}));
    t.GetVRefs(2, a, b, c);
    EXPECT_EQ((std::vector<dTriIndex>{a, b, c}), (std::vector<dTriIndex>{7, 9, 4}));

    EXPECT_FALSE(t.IsDegenerate());
    EXPECT_TRUE(IndexedTriangle(1, 2, 1).IsDegenerate());
    EXPECT_TRUE(t.Equal(IndexedTriangle(9, 4, 7)));
    EXPECT_FALSE(t.Equal(IndexedTriangle(9, 4, 8)));
    udword where = 5;
    EXPECT_TRUE(t.HasVertex(9, &where));
    EXPECT_EQ(where, 2u);
    IndexedTriangle r = t;
    EXPECT_TRUE(r.ReplaceVertex(7, 1));
    // The first call has already replaced 7, so there is nothing left to find.
    EXPECT_FALSE(r.ReplaceVertex(7, 1));
    EXPECT_EQ(r.mVRef[1], 1u);
    // The references are 4, 1, 9 at this point; flipping reverses the winding by bringing the
    // third into second place.
    r.Flip();
    EXPECT_EQ(r.mVRef[1], 9u);

    // Two faces folded at a right angle along the x axis.
    const Point verts[4] = {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0), Point(0, 0, 1)};
    // The floor's winding gives a normal along +z and the wall's gives one along +y, so the angle
    // between the normals is a right angle.
    const IndexedTriangle floor(0, 1, 2), wall(0, 3, 1);
    EXPECT_NEAR(floor.Angle(wall, verts), TUV_PI / 2, 1e-6f);
    EXPECT_NEAR(floor.Angle(floor, verts), 0.0f, 1e-3f);
    EXPECT_FLOAT_EQ(floor.Area(verts), 0.5f);
    EXPECT_TRUE(floor.IsVisible(verts, Point(0, 0, -1)));  // looking down at its front
    EXPECT_FALSE(floor.IsVisible(verts, Point(0, 0, 1)));
    // The point passed here is a viewpoint, not a direction as for IsVisible. From above, on the
    // side of the normal, the face is kept; from below it is culled.
    EXPECT_FALSE(floor.BackfaceCulling(verts, Point(0.2f, 0.2f, 5)));
    EXPECT_TRUE(floor.BackfaceCulling(verts, Point(0.2f, 0.2f, -5)));
}

TEST(QuirexGeometry, NotUsedSentinel) {
    Point p(1, 2, 3);
    EXPECT_FALSE(p.IsNotUsed());
    p.SetNotUsed();
    EXPECT_TRUE(p.IsNotUsed());
    udword bits;
    // The marker's bits form a NaN, which compares unequal even to itself, so the check copies the
    // raw bits instead of comparing floats.
    std::memcpy(&bits, &p.y, 4);
    EXPECT_EQ(bits, 0xffffffffu);
    // Overwriting a single component is enough for the point to count as used again.
    p.y = 0;
    EXPECT_FALSE(p.IsNotUsed());
}

} // namespace
