// Counted allocation of real arrays for the by-reference numeric modules.
#pragma once

#include <cstdint>

double* allocCounted(const int* count);
void freeCounted(double** block, const int* count);
void freeCountedF(double** block, const int* count);
int64_t allocStat(const int* selector);  // 1 current, 2 peak, 3 total bytes
void allocProbe(const int* count);
void* mallocByRef(const int64_t* bytes);
int freeByRef(void** block);
