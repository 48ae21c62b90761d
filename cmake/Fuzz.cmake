# The state-restore fuzz target: Clang's libFuzzer (with AddressSanitizer) against the engine, the editor it
# links and the JUCE modules they need. Only a Clang build tree has it (tools/fuzz.sh makes one, of the
# Sanitize build type, at -O0 there: it builds in a fraction of the time of JUCE's -O3 and runs its inputs in seconds).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
endif()

# It also drives the CLAP wrapper's state load through clap_entry, so it compiles the wrapper and the
# creation function too, with the plug-in's identity (the shared code's JucePlugin_* definitions).
file(GLOB kx1_fuzz_clap_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/plugin/clap/*.cpp")
juce_add_console_app(kx1_state_fuzzer PRODUCT_NAME "kx1_state_fuzzer" VERSION "${PROJECT_VERSION}")
target_sources(kx1_state_fuzzer PRIVATE tests/fuzz/StateRestoreFuzzer.cpp ${KX1_ENGINE_SOURCES} ${KX1_UI_SOURCES}
    ${kx1_fuzz_clap_sources} plugin/PluginEntry.cpp)
target_include_directories(kx1_state_fuzzer PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/plugin/clap"
    "${KX1_CLAP_HEADERS_DIR}")
get_target_property(kx1_fuzz_identity KX1 COMPILE_DEFINITIONS)
list(FILTER kx1_fuzz_identity INCLUDE REGEX "^JucePlugin_")
target_compile_definitions(kx1_state_fuzzer PRIVATE ${KX1_JUCE_DEFINITIONS} ${kx1_fuzz_identity})
# -mavx: Clang refuses calls that pass the engine's eight-lane vectors by value unless AVX is on (GCC only warns).
target_compile_options(kx1_state_fuzzer PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer -mavx)
target_link_options(kx1_state_fuzzer PRIVATE -fsanitize=fuzzer,address)
target_link_libraries(kx1_state_fuzzer PRIVATE ${KX1_JUCE_MODULES} kx1_fftw Threads::Threads)
