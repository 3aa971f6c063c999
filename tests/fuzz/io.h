// Descriptions that are read from fuzzer bytes and written into seed files by
// one function: `describe(io, desc)` calls io.real/range/pick/flag/count on
// each field in turn, and In assigns the fields from a Reader while Out
// writes them with a Writer. A seed built from a description therefore
// decodes back to exactly that description.
#pragma once

#include "fuzz.h"

namespace fz {

class In {
  public:
    In(const uint8_t* data, size_t size) : r(data, size) {}
    void real(double& v, double lo, double hi) { v = r.real(lo, hi); }
    void wide(double& v, double lo, double hi, double rawLo, double rawHi) { v = r.real(lo, hi, rawLo, rawHi); }
    void range(int& v, int lo, int hi) { v = r.range(lo, hi); }
    void pick(int& v, int n) { v = r.pick(n); }
    void flag(bool& v) { v = r.flag(); }
    template <class T> void count(std::vector<T>& v, int lo, int hi) { v.resize(r.range(lo, hi)); }
    void vec(double* v, int n, double lo, double hi) {
        for (int i = 0; i < n; ++i)
            real(v[i], lo, hi);
    }
    Reader r;
};

class Out {
  public:
    void real(double& v, double, double) { w.real(v); }
    void wide(double& v, double, double, double, double) { w.real(v); }
    void range(int& v, int lo, int) { w.range(lo, v); }
    void pick(int& v, int) { w.pick(v); }
    void flag(bool& v) { w.flag(v); }
    template <class T> void count(std::vector<T>& v, int lo, int) { w.range(lo, (int)v.size()); }
    void vec(double* v, int n, double lo, double hi) {
        for (int i = 0; i < n; ++i)
            real(v[i], lo, hi);
    }
    Writer w;
};

// The seed of a description.
template <class Desc> Seed seedOf(const std::string& name, Desc d) {
    Out o;
    describe(o, d);
    return {name, o.w.bytes};
}

} // namespace fz
