// Command-line options shared by the example programs: the stepper to use
// and how to run it, and the strict number parsing behind them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace examples {

// A whole decimal integer in [min, 1000000], nothing around it.
inline bool parseInt(const char* s, int min, int* out) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!s[0] || *end || v < min || v > 1000000) return false;
    *out = int(v);
    return true;
}

// A share in [0, 1], nothing around it.
inline bool parseShare(const char* s, double* out) {
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (!s[0] || *end || !(v >= 0 && v <= 1)) return false;
    *out = v;
    return true;
}

// How a first-day example steps: the direct stepper unless --iterative,
// then with the given sweeps and warm start. Each program sets its own
// step count and sweeps.
struct StepperOptions {
    int steps = 600;
    bool iterative = false;
    int iterations = 20;
    double warmStart = 1;
    bool quiet = false;
    const char* record = nullptr;
};

inline std::string stepperName(const StepperOptions& s) {
    if (!s.iterative) return "direct stepper";
    char buf[80];
    std::snprintf(buf, sizeof buf, "iterative stepper (%d sweeps, warm start %g)", s.iterations,
                  s.warmStart);
    return buf;
}

// Reads --steps N, --iterative, --iterations N, --warm-start R, --quiet and
// --record FILE into s; `other(arg)` may take a program's own flag and
// returns whether it did. Returns 0, or prints `usage` and returns the exit
// status 2 when an argument is unknown or its value is bad.
template <class Other>
int parseStepperOptions(int argc, char** argv, StepperOptions& s, const char* usage, Other other) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (a == "--steps" && hasValue) {
            ok = parseInt(argv[++i], 1, &s.steps);
        } else if (a == "--iterative") {
            s.iterative = true;
        } else if (a == "--iterations" && hasValue) {
            ok = parseInt(argv[++i], 1, &s.iterations);
        } else if (a == "--warm-start" && hasValue) {
            ok = parseShare(argv[++i], &s.warmStart);
        } else if (a == "--quiet") {
            s.quiet = true;
        } else if (a == "--record" && hasValue) {
            s.record = argv[++i];
        } else {
            ok = other(a);
        }
        if (!ok) {
            std::fprintf(stderr, "%s\n", usage);
            return 2;
        }
    }
    return 0;
}

} // namespace examples
