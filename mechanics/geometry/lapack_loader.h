// BLAS and LAPACK, loaded at their first use rather than at every start-up.
#pragma once

namespace zq::geometry {

// The address of a BLAS, LAPACK or LAPACKE routine ("dgemm_", "LAPACKE_dsyev_work"); null when the library
// cannot be loaded or lacks it. A process that links the libraries gets its own copies. Before the first
// load OpenBLAS is set to run on the calling thread alone unless the environment names a thread count
// (OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS or OMP_NUM_THREADS): its worker threads would spin beside a
// one-thread job. Safe from any thread.
void* lapackSymbol(const char* name);

}  // namespace zq::geometry
