// Shared test helpers: handlers that turn fatal reports into exceptions and
// record messages, so tests can check the exact report a call makes.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>
#include <zarvo/zarvo.h>

namespace zt {

struct Report {
    int num;
    std::string text;
};

struct FatalReport : std::runtime_error {
    int num;
    FatalReport(int n, const std::string& t) : std::runtime_error(t), num(n) {}
};

inline std::string format(const char* msg, va_list ap) {
    char buf[2048];
    std::vsnprintf(buf, sizeof(buf), msg, ap);
    return buf;
}

inline std::vector<Report>& messages() {
    static std::vector<Report> m;
    return m;
}

inline void throwingHandler(int num, const char* msg, va_list ap) {
    throw FatalReport(num, format(msg, ap));
}

inline void recordingHandler(int num, const char* msg, va_list ap) {
    messages().push_back({num, format(msg, ap)});
}

// While alive, dDebug and dError throw FatalReport and dMessage is recorded in
// messages(); the previous handlers come back on destruction.
class CatchReports {
  public:
    CatchReports()
        : oldDebug_(dGetDebugHandler()), oldError_(dGetErrorHandler()),
          oldMessage_(dGetMessageHandler()) {
        messages().clear();
        dSetDebugHandler(throwingHandler);
        dSetErrorHandler(throwingHandler);
        dSetMessageHandler(recordingHandler);
    }
    ~CatchReports() {
        dSetDebugHandler(oldDebug_);
        dSetErrorHandler(oldError_);
        dSetMessageHandler(oldMessage_);
    }
    CatchReports(const CatchReports&) = delete;
    CatchReports& operator=(const CatchReports&) = delete;

  private:
    dMessageFunction* oldDebug_;
    dMessageFunction* oldError_;
    dMessageFunction* oldMessage_;
};

} // namespace zt

// Expects `stmt` to make a fatal report with number `num` and text `text`.
#define EXPECT_FATAL(stmt, num_, text_)                                           \
    do {                                                                          \
        ::zt::CatchReports catcher_;                                              \
        try {                                                                     \
            stmt;                                                                 \
            ADD_FAILURE() << "no fatal report from " #stmt;                       \
        } catch (const ::zt::FatalReport& r_) {                                   \
            EXPECT_EQ(r_.num, (num_));                                            \
            EXPECT_EQ(std::string(r_.what()), std::string(text_));                \
        }                                                                         \
    } while (0)

// Expects `stmt` to be refused as misuse: "Bad argument(s) in <fn>()".
#define EXPECT_BAD_ARGS(stmt, fn) EXPECT_FATAL(stmt, d_ERR_UASSERT, "Bad argument(s) in " fn "()")
