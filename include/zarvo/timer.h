/* Zarvo: stopwatches, a named-event timer with a text report, small matrix
 * utilities for checking results, and the library's self-tests.
 *
 * Ticks come from the system's monotonic clock, counted in nanoseconds. The
 * timer's events are unprotected process-wide state: time from one thread at
 * a time. */
#ifndef ZARVO_TIMER_H
#define ZARVO_TIMER_H

#include <stdio.h>
#include <zarvo/common.h>

ZARVO_BEGIN_C

/* A stopwatch: accumulated ticks, and the counter value at the last start
 * (its low 32 bits in cc[0], its high 32 bits in cc[1]). */
typedef struct dStopwatch {
    double time;
    unsigned long cc[2];
} dStopwatch;

/* time = 0 and the start value = 0. */
ZARVO_API void dStopwatchReset(dStopwatch* s);
/* Remembers the current counter value. */
ZARVO_API void dStopwatchStart(dStopwatch* s);
/* Adds the ticks since the last start to the accumulated time. */
ZARVO_API void dStopwatchStop(dStopwatch* s);
/* The accumulated time in seconds. */
ZARVO_API double dStopwatchTime(dStopwatch* s);

/* Named events (at most 100 between a start and a report). dTimerStart
 * begins a new sequence with its first event; dTimerNow records the next one
 * (ignored once 100 are recorded); dTimerEnd records the event "TOTAL".
 * Descriptions are not copied: they must outlive the report. */
ZARVO_API void dTimerStart(const char* description);
ZARVO_API void dTimerNow(const char* description);
ZARVO_API void dTimerEnd(void);
/* Writes a table of the time from each event to the next, in milliseconds
 * and as a share of the whole sequence, to fout. With average non-zero each
 * line also shows its mean over every report made so far. */
ZARVO_API void dTimerReport(FILE* fout, int average);
/* The counter rate (ticks per second) and its inverse. */
ZARVO_API double dTimerTicksPerSecond(void);
ZARVO_API double dTimerResolution(void);

/* Padded dense matrices (row stride dPAD(m)). */

/* Zeroes the entries above the diagonal of the n x n matrix A. */
ZARVO_API void dClearUpperTriangle(dReal* A, int n);
/* The largest |A[i][j] - B[i][j]| over the n x m entries; 0 when empty. */
ZARVO_API dReal dMaxDifference(const dReal* A, const dReal* B, int n, int m);
/* The same over the lower triangle (diagonal included) of n x n matrices. */
ZARVO_API dReal dMaxDifferenceLowerTriangle(const dReal* A, const dReal* B, int n);
/* Writes each row of A, every entry with the printf format fmt (one dReal
 * argument), followed by a newline, to f. */
ZARVO_API void dPrintMatrix(const dReal* A, int n, int m, const char* fmt, FILE* f);

/* Self-tests. Both print their progress to the standard output.
 * dTestMatrixComparison checks that a recorded matrix sequence replays
 * cleanly and that altered replays are caught; it keeps the random seed and
 * the debug handler as they were. dTestSolveLCP solves 1000 random mixed
 * problems of 100 variables and checks every solution against its
 * complementarity conditions; a failure is a fatal report. */
ZARVO_API void dTestMatrixComparison(void);
ZARVO_API void dTestSolveLCP(void);

ZARVO_END_C

#endif
