// The three reporting channels with their replaceable handlers.
#include <cstdio>
#include <cstdlib>
#include <zarvo/error.h>

namespace {
// Null selects the built-in output for that channel, so passing null to a setter restores the
// default. The handlers are process-wide and are read without locking.
dMessageFunction* error_function = nullptr;
dMessageFunction* debug_function = nullptr;
dMessageFunction* message_function = nullptr;

// This platform has no message box: the default fatal report prints the title
// and the message on standard error.
void printFatal(const char* titlefmt, int num, const char* msg, va_list ap) {
    char title[100];
    char text[1000];
    // titlefmt must contain one int conversion: "ZARVO Error %d" with num 3 gives the title "ZARVO
    // Error 3".
    std::snprintf(title, sizeof(title), titlefmt, num);
    // Longer messages are cut to 999 characters plus the terminator.
    std::vsnprintf(text, sizeof(text), msg, ap);
    text[sizeof(text) - 1] = 0;
    // Flushing standard output first keeps earlier program output ahead of the report when both
    // streams share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", title, text);
    std::fflush(stderr);
}
} // namespace

void dSetErrorHandler(dMessageFunction* fn) { error_function = fn; }
void dSetDebugHandler(dMessageFunction* fn) { debug_function = fn; }
void dSetMessageHandler(dMessageFunction* fn) { message_function = fn; }
dMessageFunction* dGetErrorHandler(void) { return error_function; }
dMessageFunction* dGetDebugHandler(void) { return debug_function; }
dMessageFunction* dGetMessageHandler(void) { return message_function; }

void dError(int num, const char* msg, ...) {
    va_list ap;
    va_start(ap, msg);
    if (error_function)
        error_function(num, msg, ap);
    else
        printFatal("ZARVO Error %d", num, msg, ap);
    va_end(ap);
    // Reached even when an installed handler returns, so callers never continue past an error.
    // exit still runs atexit functions and static destructors.
    std::exit(1);
}

void dDebug(int num, const char* msg, ...) {
    va_list ap;
    va_start(ap, msg);
    if (debug_function)
        debug_function(num, msg, ap);
    else
        printFatal("ZARVO INTERNAL ERROR %d", num, msg, ap);
    va_end(ap);
    // Ends the process without atexit functions or static destructors. The assertion macros rely
    // on this: the code after them assumes the condition held.
    std::abort();
}

void dMessage(int num, const char* msg, ...) {
    va_list ap;
    va_start(ap, msg);
    if (message_function) {
        // A handler replaces the whole default output, heading included, and the caller then
        // carries on.
        message_function(num, msg, ap);
    } else {
        std::fflush(stderr);
        std::fflush(stdout);
        if (num != 0)
            std::fprintf(stderr, "\n%s %d: ", "ZARVO Message", num);
        else
            std::fprintf(stderr, "\n%s: ", "ZARVO Message");
        std::vfprintf(stderr, msg, ap);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    va_end(ap);
}
