// Marks a loop-heavy function to be compiled for AVX-512, for AVX2 and for the baseline, the loader picking
// the processor's. Multiplications and additions are never fused (AVX-512 would allow it), so each element
// sees the same operations in the same order and the results are bit for bit those of the baseline code.
// Not in sanitizer builds: GCC's resolver for the clones runs while the program is loaded, before the
// ThreadSanitizer runtime is up, and every such program crashed at start.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ZQ_VECTOR_CLONES \
    __attribute__((target_clones("avx512f", "avx2", "default"), optimize("fp-contract=off")))
// For AVX2 and the baseline alone, under the same condition.
#define ZQ_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZQ_VECTOR_CLONES
#define ZQ_AVX2_CLONES
#endif
