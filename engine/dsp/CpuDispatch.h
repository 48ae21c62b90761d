// Runtime choice of instruction set for the hot loops: a function marked KX_DISPATCHED is compiled twice,
// for the baseline x86-64 and for x86-64-v3 (AVX2, FMA), and the loader picks the version the CPU runs.
// The modules therefore run on any x86-64 CPU. The two versions may round differently where FMA
// contracts a multiply and an add; only code whose callers accept that carries the mark.
// A ThreadSanitizer build takes the baseline versions alone: the loader runs the version choice before
// the sanitizer's runtime has started, and the instrumented choice then crashes at start-up.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define KX_CPU_DISPATCH 1
#else
#define KX_CPU_DISPATCH 0
#endif

#if KX_CPU_DISPATCH
#define KX_DISPATCHED __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KX_DISPATCHED
#endif

// The same choice for code that must round exactly as the baseline build does: AVX2 without FMA, so that
// no multiply and add are contracted.
#if KX_CPU_DISPATCH
#define KX_DISPATCHED_EXACT __attribute__((target_clones("avx2", "default")))
#else
#define KX_DISPATCHED_EXACT
#endif
