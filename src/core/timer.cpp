// Stopwatches and the named-event timer.
//
// The counter is the system's monotonic clock read in nanoseconds: it never
// steps backwards when the wall clock is adjusted, and its rate is fixed, so
// the rate needs no calibration.
#include <zarvo/timer.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/check.h"

namespace {

// ---------------------------------------------------------------------------
// Counter

std::uint64_t readCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

double counterRate() {
    // Read once; every later query returns the same rate.
    static const double rate = 1.0e9;
    return rate;
}

// The 64-bit counter is kept in two words of 32 significant bits each, low
// word first, so the public record means the same on every platform.
void storeCounter(unsigned long cc[2], std::uint64_t v) {
    cc[0] = static_cast<unsigned long>(v & 0xffffffffull);
    cc[1] = static_cast<unsigned long>(v >> 32);
}

std::uint64_t loadCounter(const unsigned long cc[2]) {
    return (std::uint64_t(cc[1] & 0xffffffffUL) << 32) | std::uint64_t(cc[0] & 0xffffffffUL);
}

// Ticks from a to b; negative if b is earlier.
double ticksBetween(const unsigned long a[2], const unsigned long b[2]) {
    const std::uint64_t ta = loadCounter(a), tb = loadCounter(b);
    return tb >= ta ? double(tb - ta) : -double(ta - tb);
}

// ---------------------------------------------------------------------------
// Timer events

constexpr int kMaxEvents = 100;

struct TimerEvent {
    unsigned long cc[2];     // counter at the event
    double total_t;          // ticks to the next event, summed over reports
    double total_p;          // percentages of the whole, summed over reports
    int count;               // reports that contributed
    const char* description; // not copied
};

TimerEvent event[kMaxEvents];
int num = 0;            // events recorded since the last start
bool firstStart = true; // the first start ever clears the records

void recordEvent(const char* description) {
    if (num < kMaxEvents) {
        event[num].description = description;
        storeCounter(event[num].cc, readCounter());
        ++num;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Stopwatch

void dStopwatchReset(dStopwatch* s) {
    ZARVO_ARG(s);
    s->time = 0;
    s->cc[0] = 0;
    s->cc[1] = 0;
}

void dStopwatchStart(dStopwatch* s) {
    ZARVO_ARG(s);
    storeCounter(s->cc, readCounter());
}

void dStopwatchStop(dStopwatch* s) {
    ZARVO_ARG(s);
    const std::uint64_t now = readCounter();
    s->time += double(now - loadCounter(s->cc));
}

double dStopwatchTime(dStopwatch* s) {
    ZARVO_ARG(s);
    return s->time / counterRate();
}

double dTimerTicksPerSecond(void) {
    return counterRate();
}

double dTimerResolution(void) {
    return 1.0 / counterRate();
}

// ---------------------------------------------------------------------------
// Timer

void dTimerStart(const char* description) {
    ZARVO_ARG(description);
    if (firstStart) {
        std::memset(event, 0, sizeof(event));
        firstStart = false;
    }
    num = 0;
    recordEvent(description);
}

void dTimerNow(const char* description) {
    ZARVO_ARG(description);
    recordEvent(description);
}

void dTimerEnd(void) {
    recordEvent("TOTAL");
}

void dTimerReport(FILE* fout, int average) {
    ZARVO_ARG(fout);
    const double ccunits = dTimerResolution();

    std::fprintf(fout, "\nTimer Report (");
    double r = ccunits;
    if (r >= 0.999999) {
        std::fprintf(fout, "%.2f ", r);
    } else {
        r *= 1000.0;
        if (r >= 0.999999) {
            std::fprintf(fout, "%.2f m", r);
        } else {
            r *= 1000.0;
            if (r >= 0.999999) {
                std::fprintf(fout, "%.2f u", r);
            } else {
                r *= 1000.0;
                std::fprintf(fout, "%.2f n", r);
            }
        }
    }
    std::fprintf(fout, "s resolution)\n------------\n");

    const int k = num;
    if (k < 1) {
        // Nothing recorded yet: there is no sequence to measure.
        std::fprintf(fout, "\n");
        return;
    }

    int width = 0;
    for (int i = 0; i < k; ++i) {
        const int len = int(std::strlen(event[i].description));
        if (len > width) width = len;
    }

    double total = ticksBetween(event[0].cc, event[k - 1].cc);
    if (total <= 0) total = 1;

    for (int i = 0; i < k - 1; ++i) {
        const double t = ticksBetween(event[i].cc, event[i + 1].cc);
        event[i].count++;
        event[i].total_t += t;
        event[i].total_p += t / total * 100.0;
    }

    for (int i = 0; i < k; ++i) {
        double t, p;
        if (i < k - 1) {
            t = ticksBetween(event[i].cc, event[i + 1].cc);
            p = t / total * 100.0;
        } else {
            t = total;
            p = 100.0;
        }
        std::fprintf(fout, "%-*s %7.2fms %6.2f%%", width, event[i].description,
                     t * ccunits * 1000.0, p);
        if (average && i < k - 1) {
            std::fprintf(fout, "  (avg %7.2fms %6.2f%%)",
                         (event[i].total_t / event[i].count) * ccunits * 1000.0,
                         event[i].total_p / event[i].count);
        }
        std::fprintf(fout, "\n");
    }
    std::fprintf(fout, "\n");
}
