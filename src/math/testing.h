// Tools for checking the library's numerical results: a small dense matrix
// class for writing tests, and a recorder that compares the matrices two runs
// of a program produce. Every misuse is a fatal report (dDebug with
// d_ERR_UNKNOWN), so a test harness that catches those sees the first fault.
#ifndef ZARVO_MATH_TESTING_H
#define ZARVO_MATH_TESTING_H

#include <cstdio>
#include <zarvo/common.h>

#include "core/array.h"

// An n x m matrix stored row by row with stride m (not padded). Storage
// comes from dAlloc; an empty matrix holds none.
class dMatrix {
  public:
    int n, m;
    dReal* data;

    dMatrix();
    dMatrix(int rows, int cols); // zeros
    // Copies a rows x cols block out of an array with the given strides:
    // entry (i, j) is data[i * rowskip + j * colskip].
    dMatrix(int rows, int cols, const dReal* data, int rowskip, int colskip);
    dMatrix(const dMatrix& a);
    ~dMatrix();

    dMatrix& operator=(const dMatrix& a);
    dMatrix& operator=(dReal value); // every entry

    dReal& operator()(int i, int j);
    dMatrix transpose() const;
    // The rows p[0..np-1] and columns q[0..nq-1], in those orders.
    dMatrix select(int np, const int* p, int nq, const int* q) const;

    dMatrix operator+(const dMatrix& a) const;
    dMatrix operator-(const dMatrix& a) const;
    dMatrix operator-() const;
    dMatrix operator*(const dMatrix& a) const;
    dMatrix& operator+=(const dMatrix& a);
    dMatrix& operator-=(const dMatrix& a);

    void clearUpperTriangle();
    void clearLowerTriangle();
    // Entries uniform in [-range, range] from the library's generator.
    void makeRandom(dReal range);
    void print(const char* fmt = "%10.4f ", FILE* f = stdout) const;
    dReal maxDifference(const dMatrix& a) const;

  private:
    void allocate(int rows, int cols); // sized, contents undefined
    void release();
};

// Records a sequence of matrices in a first run; after end(), a second run
// hands the same sequence in again and each matrix is compared with its
// record. A difference in name, size or values (beyond 1e-9) is reported.
class dMatrixComparison {
  public:
    dMatrixComparison();
    ~dMatrixComparison();
    dMatrixComparison(const dMatrixComparison&) = delete;
    dMatrixComparison& operator=(const dMatrixComparison&) = delete;

    // A is n x m with stride dPAD(m); the name is a printf format for the
    // further arguments. Recording: stores a copy, returns 0. Comparing:
    // returns the largest difference from the record (over the lower
    // triangle only when lower_tri is set).
    dReal nextMatrix(const dReal* A, int n, int m, int lower_tri, const char* name, ...)
        __attribute__((format(printf, 6, 7)));
    // Ends recording (or a replay): the next matrix is compared with the
    // first record.
    void end();
    // Forgets every record and starts recording again.
    void reset();
    // Lists the records on the standard output.
    void dump() const;

  private:
    struct dMatInfo {
        int n, m;
        char name[128];
        dReal* data;
        int size; // bytes of data
    };
    dArray<dMatInfo*> mat;
    int afterfirst; // 0 while recording, 1 while comparing
    int index;      // next record to compare
};

#endif
