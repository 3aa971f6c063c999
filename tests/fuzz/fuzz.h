// What the fuzzing harnesses share: a reader that turns the fuzzer's bytes
// into bounded values (and a writer that makes seed files from chosen values,
// byte for byte what the reader expects), handlers that turn every fatal
// report into an abort with its text, and the failure report itself.
//
// Every harness defines LLVMFuzzerTestOneInput and zarvoFuzzSeeds. The same
// source is linked either with libFuzzer or with replay.cpp, a plain main
// that feeds files to it (the corpus regression tests) and writes the seeds.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zarvo/zarvo.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fz {

// One seed: a file name (no directory) and its bytes.
struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

} // namespace fz

// The harness's seeds, written by `replay --write-seeds DIR`.
void zarvoFuzzSeeds(std::vector<fz::Seed>& out);

namespace fz {

// A broken property: print it (with what the harness decoded, if it keeps a
// trace) and abort, which libFuzzer reports as a crash with its input.
[[noreturn]] inline void fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "fuzz check failed: ");
    std::vfprintf(stderr, fmt, ap);
    std::fprintf(stderr, "\n");
    va_end(ap);
    std::abort();
}

#define FZ_CHECK(cond, ...)                                                                       \
    do {                                                                                          \
        if (!(cond)) ::fz::fail(__VA_ARGS__);                                                     \
    } while (0)

// Non-fatal reports are counted, so a harness can tell a solver that gave up
// (and said so) from one that returned a wrong answer. Printing them would
// flood a fuzzing run.
inline int& messageCount() {
    static int n = 0;
    return n;
}
inline std::string& lastMessage() {
    static std::string s;
    return s;
}

// A user error that a harness provokes on purpose, to see it refused.
struct Refused {
    std::string text;
};
inline bool& refusalAllowed() {
    static bool allowed = false;
    return allowed;
}

inline void fatalHandler(int num, const char* msg, va_list ap) {
    char buf[1024];
    std::vsnprintf(buf, sizeof(buf), msg, ap);
    if (num == d_ERR_UASSERT && refusalAllowed()) throw Refused{buf};
    // A user error means the harness decoded an invalid call: that is a fault
    // of the harness, reported the same way so it gets fixed.
    std::fprintf(stderr, "fatal report %d%s: %s\n", num,
                 num == d_ERR_UASSERT ? " (the harness made an invalid call)" : "", buf);
    std::abort();
}

inline void messageHandler(int, const char* msg, va_list ap) {
    char buf[1024];
    std::vsnprintf(buf, sizeof(buf), msg, ap);
    ++messageCount();
    lastMessage() = buf;
}

// Initializes the library once per process and installs the handlers.
inline void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    dSetDebugHandler(fatalHandler);
    dSetErrorHandler(fatalHandler);
    dSetMessageHandler(messageHandler);
    dInitZARVO();
}

// Reads bounded values from the input. Past the end every read yields zero
// bytes, so any input decodes to some scene.
//
// A real is one tag byte and then its value: a tag below 0xF0 is followed by
// two bytes u, the value lo + (hi - lo) * u / 65535; tags 0xF0 to 0xF7 are
// special values (0, lo, hi, the midpoint, 1, -1, 1e-9, -1e-9; each clamped
// into [lo, hi]); a tag of 0xF8 or more is followed by the eight bytes of a
// double, clamped into [lo, hi] (not-a-number becomes lo). Seed files use the
// last form so that their values are exact.
//
// An integer in [lo, hi] is two bytes u, lo + u mod (hi - lo + 1); a byte
// choice among n is one byte mod n; a flag is one byte's low bit.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
    uint16_t u16() {
        const uint16_t lo = u8();
        return (uint16_t)(lo | (u8() << 8));
    }
    bool flag() { return (u8() & 1) != 0; }
    int pick(int n) { return u8() % n; }
    int range(int lo, int hi) { return lo + (int)(u16() % (unsigned)(hi - lo + 1)); }
    bool atEnd() const { return p_ >= end_; }

    double real(double lo, double hi) { return real(lo, hi, lo, hi); }
    // The same, with raw doubles clamped into the wider [rawLo, rawHi]: the
    // fuzzer mostly explores [lo, hi], and exact reproducers may reach
    // further.
    double real(double lo, double hi, double rawLo, double rawHi) {
        const uint8_t tag = u8();
        double v;
        if (tag < 0xF0) {
            v = lo + (hi - lo) * (u16() / 65535.0);
        } else if (tag < 0xF8) {
            static const double special[8] = {0, 0, 0, 0, 1, -1, 1e-9, -1e-9};
            v = special[tag - 0xF0];
            if (tag == 0xF1) v = lo;
            if (tag == 0xF2) v = hi;
            if (tag == 0xF3) v = 0.5 * (lo + hi);
        } else {
            // The bytes in order from the least significant, as a
            // little-endian load of them would give.
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i)
                bits |= uint64_t(u8()) << (8 * i);
            std::memcpy(&v, &bits, 8);
            if (!(v >= rawLo)) v = rawLo;
            if (v > rawHi) v = rawHi;
            return v;
        }
        if (!(v >= lo)) v = lo;
        if (v > hi) v = hi;
        return v;
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Writes what Reader reads: every call here matches the Reader call of the
// same name.
class Writer {
  public:
    std::vector<uint8_t> bytes;

    void u8(unsigned v) { bytes.push_back((uint8_t)v); }
    void u16(unsigned v) {
        u8(v & 0xff);
        u8((v >> 8) & 0xff);
    }
    void flag(bool v) { u8(v ? 1 : 0); }
    void pick(int v) { u8((unsigned)v); }
    void range(int lo, int v) { u16((unsigned)(v - lo)); }
    void real(double v) {
        u8(0xFF);
        uint8_t b[8];
        std::memcpy(b, &v, 8);
        for (uint8_t x : b)
            u8(x);
    }
};

inline bool finite3(const dReal* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}
inline double len3(const dReal* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

} // namespace fz
