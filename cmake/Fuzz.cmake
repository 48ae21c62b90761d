# The state-restore fuzz target: Clang's libFuzzer (with AddressSanitizer) against the engine, the editor it
# links and the JUCE modules they need. Only a Clang build tree has it (tools/fuzz.sh makes one).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
endif()

juce_add_console_app(kx1_state_fuzzer PRODUCT_NAME "kx1_state_fuzzer" VERSION "${PROJECT_VERSION}")
target_sources(kx1_state_fuzzer PRIVATE tests/fuzz/StateRestoreFuzzer.cpp ${KX1_ENGINE_SOURCES} ${KX1_UI_SOURCES})
target_include_directories(kx1_state_fuzzer PRIVATE "${CMAKE_SOURCE_DIR}")
target_compile_definitions(kx1_state_fuzzer PRIVATE ${KX1_JUCE_DEFINITIONS})
target_compile_options(kx1_state_fuzzer PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
target_link_options(kx1_state_fuzzer PRIVATE -fsanitize=fuzzer,address)
# -O1 in place of the framework's -O3: the build takes much less time and the inputs still run fast.
target_compile_options(kx1_state_fuzzer PRIVATE -O1)
target_link_libraries(kx1_state_fuzzer PRIVATE ${KX1_JUCE_MODULES} kx1_fftw Threads::Threads)
