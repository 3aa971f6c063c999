// The one way to check arguments and invariants inside the library.
//
// Every public entry point tests its handles and pointers with ZARVO_UASSERT /
// ZARVO_ARG; internal invariants use ZARVO_IASSERT. Both report through dDebug,
// which never returns. ZARVO_WARN reports a recoverable oddity through dMessage
// with the function, file and line, and the caller goes on with its fallback.
#ifndef ZARVO_CORE_CHECK_H
#define ZARVO_CORE_CHECK_H

#include <cstddef>
#include <zarvo/error.h>

namespace zarvo {
// The source file name without its directories.
constexpr const char* baseName(const char* path) {
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') last = p + 1;
    return last;
}

// Whether path ends with the directories and name in tail.
constexpr bool endsWithPath(const char* path, const char* tail) {
    std::size_t n = 0, m = 0;
    while (path[n]) ++n;
    while (tail[m]) ++m;
    if (m > n) return false;
    for (std::size_t i = 0; i < m; ++i)
        if (path[n - m + i] != tail[i]) return false;
    return m == n || path[n - m - 1] == '/' || path[n - m - 1] == '\\';
}

// The file name the reports show: the base name, except for the files whose
// reports are documented under another name, which keep that name.
constexpr const char* reportedName(const char* path) {
    constexpr const char* documented[][2] = {
        {"collision/kernel.cpp", "collision_kernel.cpp"},
        {"collision/util.h", "collision_util.h"},
        {"spaces/base.cpp", "collision_space.cpp"},
        {"spaces/hash.cpp", "collision_space.cpp"},
        {"spaces/pair_test.h", "collision_space_internal.h"},
        {"spaces/sap.cpp", "collision_sapspace.cpp"},
        {"shapes/transform.cpp", "collision_transform.cpp"},
        {"shapes/box_box.cpp", "box.cpp"},
        {"shapes/cull_points.cpp", "box.cpp"},
        {"shapes/cylinder_box.cpp", "collision_cylinder_box.cpp"},
    };
    for (const auto& d : documented)
        if (endsWithPath(path, d[0])) return d[1];
    return baseName(path);
}
} // namespace zarvo

#define ZARVO_FILE_NAME (::zarvo::reportedName(__FILE__))

// Misuse by the caller: `text` is a literal such as "Bad argument(s)" or
// "joint type is not Hinge"; the report reads "<text> in <function>()".
#define ZARVO_UASSERT(cond, text)                                                  \
    do {                                                                           \
        if (__builtin_expect(!(cond), 0)) dDebug(d_ERR_UASSERT, text " in %s()", __func__); \
    } while (0)

// The common case: a bad handle or pointer argument.
#define ZARVO_ARG(cond) ZARVO_UASSERT(cond, "Bad argument(s)")

// The same, naming another function: a creator that checks its arguments
// before allocating reports them as the constructor that used to check them.
#define ZARVO_UASSERT_IN(cond, text, fname)                                                        \
    do {                                                                                           \
        if (__builtin_expect(!(cond), 0)) dDebug(d_ERR_UASSERT, text " in %s()", fname);           \
    } while (0)

// A broken internal invariant.
#define ZARVO_IASSERT(cond)                                                        \
    do {                                                                           \
        if (__builtin_expect(!(cond), 0))                                          \
            dDebug(d_ERR_IASSERT, "assertion \"" #cond "\" failed in %s() [%s]", __func__, \
                   ZARVO_FILE_NAME);                                               \
    } while (0)

// A broken invariant reported with a fixed text instead of the condition.
#define ZARVO_IASSERT_TEXT(cond, text)                                             \
    do {                                                                           \
        if (__builtin_expect(!(cond), 0))                                          \
            dDebug(d_ERR_IASSERT, "assertion \"" text "\" failed in %s() [%s]", __func__, \
                   ZARVO_FILE_NAME);                                               \
    } while (0)

// A recoverable oddity: "<text> in <function>() File <file> Line <line>".
#define ZARVO_WARN(text)                                                           \
    dMessage(d_ERR_UASSERT, text " in %s() File %s Line %d", __func__, ZARVO_FILE_NAME, __LINE__)

// The same, naming another function (used where a helper reports on behalf of
// the public operation that called it).
#define ZARVO_WARN_IN(text, fname)                                                 \
    dMessage(d_ERR_UASSERT, text " in %s() File %s Line %d", fname, ZARVO_FILE_NAME, __LINE__)

#endif
