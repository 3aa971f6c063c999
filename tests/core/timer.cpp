// Stopwatches, the event timer and its report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/output.h"
#include "fixtures/reports.h"

namespace {

std::uint64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

// Burns a little time so that consecutive events are apart.
void spin(int n) {
    volatile double x = 0;
    for (int i = 0; i < n; ++i)
        x = x + std::sqrt(double(i));
}

// One event line of a timer report.
struct ReportLine {
    std::string raw;
    std::string description; // without its padding
    double ms, percent;
    bool hasAverage;
    double avgMs, avgPercent;
};

const char* const kHeader = "\nTimer Report (1.00 ns resolution)\n------------\n";

// Splits a report into its event lines, checking the header, the line
// format and the blank line that ends it.
std::vector<ReportLine> parseReport(const std::string& report) {
    std::vector<ReportLine> out;
    EXPECT_EQ(report.compare(0, std::strlen(kHeader), kHeader), 0) << report;
    EXPECT_GE(report.size(), 2u);
    EXPECT_EQ(report.substr(report.size() - 2), "\n\n");
    const std::regex re(R"(^(\S.*?) +([0-9]+\.[0-9]{2})ms +([0-9]+\.[0-9]{2})%)"
                        R"((  \(avg +([0-9]+\.[0-9]{2})ms +([0-9]+\.[0-9]{2})%\))?$)");
    const std::vector<std::string> all = lines(report.substr(std::strlen(kHeader)));
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(all[i], m, re)) << "line: '" << all[i] << "'";
        if (m.empty()) continue;
        ReportLine l;
        l.raw = all[i];
        l.description = m[1].str();
        l.ms = std::atof(m[2].str().c_str());
        l.percent = std::atof(m[3].str().c_str());
        l.hasAverage = m[4].matched;
        l.avgMs = l.hasAverage ? std::atof(m[5].str().c_str()) : 0;
        l.avgPercent = l.hasAverage ? std::atof(m[6].str().c_str()) : 0;
        out.push_back(l);
    }
    if (!all.empty()) {
        EXPECT_EQ(all.back(), "");
    }
    return out;
}

// The timer's events are process-wide and cannot be cleared: a check that
// needs them as a new process has them runs in a fresh copy of this test
// program (which runs only the current test), and its own checks decide the
// copy's exit status.
template <class F> void inFreshProcess(F body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

// ---------------------------------------------------------------------------
// Stopwatch and counter

TEST(Stopwatch, CounterIsTheMonotonicClockInNanoseconds) {
    EXPECT_EQ(dTimerTicksPerSecond(), 1e9);
    EXPECT_EQ(dTimerResolution(), 1e-9);

    dStopwatch s;
    s.time = 5;
    s.cc[0] = s.cc[1] = 7;
    dStopwatchReset(&s);
    EXPECT_EQ(s.time, 0);
    EXPECT_EQ(s.cc[0], 0u);
    EXPECT_EQ(s.cc[1], 0u);

    // The start value lies between two readings of the clock taken around
    // it, split into 32-bit halves.
    const std::uint64_t before = nowNs();
    dStopwatchStart(&s);
    const std::uint64_t after = nowNs();
    EXPECT_LT(s.cc[0], 1ul << 32);
    EXPECT_LT(s.cc[1], 1ul << 32);
    const std::uint64_t cc = (std::uint64_t(s.cc[1]) << 32) | s.cc[0];
    EXPECT_GE(cc, before);
    EXPECT_LE(cc, after);
}

TEST(Stopwatch, IntervalsAccumulate) {
    dStopwatch s;
    dStopwatchReset(&s);
    const std::uint64_t start1 = nowNs();
    dStopwatchStart(&s);
    spin(1000);
    dStopwatchStop(&s);
    const std::uint64_t end1 = nowNs();
    const double t1 = dStopwatchTime(&s);
    EXPECT_GE(t1, 0);
    EXPECT_LE(t1, double(end1 - start1) / 1e9);
    EXPECT_EQ(t1, s.time / 1e9);

    // A pause between stop and start does not count; the second interval
    // adds to the first.
    spin(1000);
    const std::uint64_t start2 = nowNs();
    dStopwatchStart(&s);
    spin(1000);
    dStopwatchStop(&s);
    const std::uint64_t end2 = nowNs();
    const double t2 = dStopwatchTime(&s);
    EXPECT_GE(t2, t1);
    EXPECT_LE(t2 - t1, double(end2 - start2) / 1e9 + 1e-12);
}

TEST(Stopwatch, NullRecordsAreRefused) {
    EXPECT_BAD_ARGS(dStopwatchReset(nullptr), "dStopwatchReset");
    EXPECT_BAD_ARGS(dStopwatchStart(nullptr), "dStopwatchStart");
    EXPECT_BAD_ARGS(dStopwatchStop(nullptr), "dStopwatchStop");
    EXPECT_BAD_ARGS(dStopwatchTime(nullptr), "dStopwatchTime");
    EXPECT_BAD_ARGS(dTimerStart(nullptr), "dTimerStart");
    EXPECT_BAD_ARGS(dTimerNow(nullptr), "dTimerNow");
    EXPECT_BAD_ARGS(dTimerReport(nullptr, 0), "dTimerReport");
}

// ---------------------------------------------------------------------------
// Timer report

TEST(TimerReport, ListsEventsInOrderWithTheirShares) {
    dTimerStart("start");
    spin(20000);
    dTimerNow("middle event");
    spin(40000);
    dTimerNow("b");
    spin(10000);
    dTimerEnd();
    const std::string report = captureStream([](FILE* f) { dTimerReport(f, 0); });
    const std::vector<ReportLine> l = parseReport(report);
    ASSERT_EQ(l.size(), 4u) << report;

    // Descriptions in recording order, padded to the longest one.
    const char* names[] = {"start", "middle event", "b", "TOTAL"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l[i].description, names[i]);
        // Name, padding to 12, one space, then the 7-wide time field.
        EXPECT_EQ(l[i].raw.substr(0, 13),
                  std::string(names[i]) + std::string(13 - std::strlen(names[i]), ' '));
        EXPECT_EQ(l[i].raw.find("ms"), 20u) << l[i].raw;
        EXPECT_FALSE(l[i].hasAverage);
        EXPECT_GE(l[i].ms, 0);
    }
    // The shares of the intervals make up the whole; the last line is the
    // whole sequence, longer than any of its parts.
    EXPECT_NEAR(l[0].percent + l[1].percent + l[2].percent, 100, 0.016);
    EXPECT_EQ(l[3].percent, 100);
    for (int i = 0; i < 3; ++i)
        EXPECT_LE(l[i].ms, l[3].ms + 0.01);
    EXPECT_NEAR(l[0].ms + l[1].ms + l[2].ms, l[3].ms, 0.016);
}

TEST(TimerReport, AveragesAccumulateOverReports) {
    inFreshProcess([] {
        std::vector<double> first;
        dTimerStart("one");
        spin(30000);
        dTimerNow("two");
        spin(10000);
        dTimerEnd();
        for (const ReportLine& r : parseReport(captureStream([](FILE* f) { dTimerReport(f, 0); })))
            first.push_back(r.percent);
        ASSERT_EQ(first.size(), 3u);

        // A new sequence over the same events: its report shows, per interval,
        // the mean of both reports.
        dTimerStart("one");
        spin(10000);
        dTimerNow("two");
        spin(30000);
        dTimerEnd();
        const std::vector<ReportLine> l =
            parseReport(captureStream([](FILE* f) { dTimerReport(f, 1); }));
        ASSERT_EQ(l.size(), 3u);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(l[i].hasAverage);
            // Three printed values, each rounded to 0.005.
            EXPECT_NEAR(l[i].avgPercent, (first[i] + l[i].percent) / 2, 0.0101) << i;
            EXPECT_GE(l[i].avgMs, 0);
        }
        EXPECT_FALSE(l[2].hasAverage);
    });
}

TEST(TimerReport, EventsBeyondAHundredAreIgnored) {
    static std::vector<std::string> names; // descriptions are not copied
    for (int i = 0; i < 150; ++i)
        names.push_back("e" + std::to_string(i));
    dTimerStart(names[0].c_str());
    for (int i = 1; i < 150; ++i)
        dTimerNow(names[i].c_str());
    dTimerEnd();
    const std::vector<ReportLine> l =
        parseReport(captureStream([](FILE* f) { dTimerReport(f, 1); }));
    ASSERT_EQ(l.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(l[i].description, names[i]);
    EXPECT_EQ(l[99].percent, 100);

    // Starting again makes room: the first event replaces the old sequence.
    dTimerStart("again");
    dTimerEnd();
    const std::vector<ReportLine> l2 =
        parseReport(captureStream([](FILE* f) { dTimerReport(f, 0); }));
    ASSERT_EQ(l2.size(), 2u);
    EXPECT_EQ(l2[0].description, "again");
    EXPECT_EQ(l2[1].description, "TOTAL");
}

TEST(TimerReport, WithoutEventsOnlyTheHeaderIsWritten) {
    inFreshProcess([] {
        EXPECT_EQ(captureStream([](FILE* f) { dTimerReport(f, 1); }), std::string(kHeader) + "\n");
        // One event: the whole is that event, at 100 percent.
        dTimerStart("alone");
        const std::vector<ReportLine> l =
            parseReport(captureStream([](FILE* f) { dTimerReport(f, 1); }));
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(l[0].description, "alone");
        EXPECT_EQ(l[0].percent, 100);
        EXPECT_FALSE(l[0].hasAverage);
    });
}
