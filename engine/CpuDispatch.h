// Runtime choice of instruction set for the hot loops: a function marked KX_DISPATCHED is compiled twice,
// for the baseline x86-64 and for x86-64-v3 (AVX2, FMA), and the loader picks the version the CPU runs.
// The modules therefore run on any x86-64 CPU. The two versions may round differently where FMA
// contracts a multiply and an add; only code whose callers accept that carries the mark.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define KX_DISPATCHED __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KX_DISPATCHED
#endif
