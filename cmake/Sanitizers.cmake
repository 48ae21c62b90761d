# Sanitizer builds: -DKX1_SANITIZE=address,undefined or -DKX1_SANITIZE=thread instruments every target
# of the build tree (JUCE's modules too, which compile into their users). tools/sanitize.sh builds and
# runs the tests labelled for it in build-asan and build-tsan, with CMAKE_BUILD_TYPE=Sanitize: -O1
# without debug information (JUCE adds -O3 only to Release), which halves the build time of -O3.
set(KX1_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread (empty: none)")
set(CMAKE_C_FLAGS_SANITIZE "-O1 -DNDEBUG")
set(CMAKE_CXX_FLAGS_SANITIZE "-O1 -DNDEBUG")
# Every report stops the test, except that an index out of bounds recovers, so that the few in code that is not
# ours can be suppressed (tests/sanitizers/ubsan.supp); tools/sanitize.sh halts on any other one
# (UBSAN_OPTIONS=halt_on_error=1).
if(KX1_SANITIZE)
    add_compile_options(-fsanitize=${KX1_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all
                        -fsanitize-recover=bounds)
    add_link_options(-fsanitize=${KX1_SANITIZE})
endif()
# Two trees are built only to run briefly, and at -O0, which builds JUCE's modules in well under half the time of
# -O1: the ThreadSanitizer tree (the stress tests) and the Clang tree without a tree-wide sanitizer
# (tools/fuzz.sh: the fuzz target, and the modules built with Clang).
if(KX1_SANITIZE STREQUAL "thread" OR (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT KX1_SANITIZE))
    set(CMAKE_C_FLAGS_SANITIZE "-O0 -DNDEBUG")
    set(CMAKE_CXX_FLAGS_SANITIZE "-O0 -DNDEBUG")
endif()
