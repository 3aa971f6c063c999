/* Zarvo: the error, debug and message channels.
 *
 * dDebug reports misuse by the caller (d_ERR_UASSERT: a null handle, a joint
 * of the wrong type; the text ends "in <function>()") and broken internal
 * invariants (d_ERR_IASSERT); by default it prints "ZARVO INTERNAL ERROR n:
 * text" on standard error and aborts. dError prints "ZARVO Error n: text" and
 * exits with status 1. Both are fatal. dMessage reports a recoverable oddity
 * or warning, printing "ZARVO Message n: text" on standard error, and the
 * operation goes on with a fallback. A handler receives the number, a printf
 * format and its arguments; it may be installed at any time, even before
 * initialization. A fatal handler that returns still ends the program; one
 * may leave by a C++ exception or longjmp, abandoning the call half-way. */
#ifndef ZARVO_ERROR_H
#define ZARVO_ERROR_H

#include <stdarg.h>
#include <zarvo/common.h>

ZARVO_BEGIN_C

enum {
    d_ERR_UNKNOWN = 0, /* unclassified reports */
    d_ERR_IASSERT,     /* broken internal invariant */
    d_ERR_UASSERT,     /* misuse by the caller */
    d_ERR_LCP          /* numerical trouble in the LCP solver */
};

typedef void dMessageFunction(int errnum, const char* msg, va_list ap);

ZARVO_API void dSetErrorHandler(dMessageFunction* fn);
ZARVO_API void dSetDebugHandler(dMessageFunction* fn);
ZARVO_API void dSetMessageHandler(dMessageFunction* fn);
ZARVO_API dMessageFunction* dGetErrorHandler(void);
ZARVO_API dMessageFunction* dGetDebugHandler(void);
ZARVO_API dMessageFunction* dGetMessageHandler(void);

/* Fatal: never return, even when the installed handler does. */
ZARVO_API void dError(int num, const char* msg, ...) __attribute__((noreturn, format(printf, 2, 3)));
ZARVO_API void dDebug(int num, const char* msg, ...) __attribute__((noreturn, format(printf, 2, 3)));
/* Non-fatal: returns to the caller. */
ZARVO_API void dMessage(int num, const char* msg, ...) __attribute__((format(printf, 2, 3)));

ZARVO_END_C

#endif
