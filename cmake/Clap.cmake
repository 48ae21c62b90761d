# The CLAP module KX.1.clap: our own CLAP wrapper (plugin/clap) around the shared-code target KX1,
# and its host-side tests (tests/clap). Included from the root CMakeLists.txt after juce_add_plugin.

set(KX1_CLAP_HEADERS_DIR "/usr/share/dpf/distrho/src" CACHE PATH
    "Folder that holds the CLAP C ABI headers as clap/*.h (Debian package dpf-source)")
if(NOT EXISTS "${KX1_CLAP_HEADERS_DIR}/clap/entry.h")
    message(FATAL_ERROR "CLAP headers not found in ${KX1_CLAP_HEADERS_DIR}: install dpf-source")
endif()

file(GLOB kx1_clap_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/plugin/clap/*.cpp")

# Built like JUCE's own format targets: a module that links the shared code (through kx1_shared, with
# the shared code's JUCE configuration), with everything hidden except clap_entry.
add_library(KX1_CLAP MODULE ${kx1_clap_sources})
target_include_directories(KX1_CLAP PRIVATE "${KX1_CLAP_HEADERS_DIR}")
target_link_libraries(KX1_CLAP PRIVATE kx1_shared kx1_warnings)
target_link_options(KX1_CLAP PRIVATE
    "-Wl,--no-undefined"
    "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/plugin/clap/exports.map")
set_target_properties(KX1_CLAP PROPERTIES
    OUTPUT_NAME "KX.1"
    PREFIX ""
    SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/KX1_artefacts/$<CONFIG>/CLAP"
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/plugin/clap/exports.map")
add_dependencies(KX1_All KX1_CLAP)

# Host-side tests: plain C++ (no JUCE) that loads the built module as a CLAP host does.
enable_testing()
include(GoogleTest)

# The audio-thread allocation test puts its own malloc in front of the C library's for the whole process
# (tests/support/AllocationCounter.cpp): it has an executable of its own, which sanitizer builds (whose
# runtimes own malloc) leave out.
file(GLOB kx1_clap_tests_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/clap/*.cpp")
set(kx1_clap_allocation_tests_sources ${kx1_clap_tests_sources})
list(FILTER kx1_clap_tests_sources EXCLUDE REGEX "/AudioThreadAllocationTests\\.cpp$")
list(FILTER kx1_clap_allocation_tests_sources INCLUDE REGEX "/(AudioThreadAllocationTests|ClapHost)\\.cpp$")
list(APPEND kx1_clap_allocation_tests_sources tests/support/AllocationCounter.cpp)
list(APPEND kx1_clap_tests_sources tests/support/X11Screenshot.cpp tests/support/X11Pointer.cpp)

foreach(target kx1_clap_tests kx1_clap_allocation_tests)
    add_executable(${target} ${${target}_sources})
    target_include_directories(${target} PRIVATE
        "${CMAKE_CURRENT_SOURCE_DIR}"
        "${KX1_CLAP_HEADERS_DIR}"
        "${CMAKE_CURRENT_SOURCE_DIR}/plugin/clap"
        "${CMAKE_CURRENT_SOURCE_DIR}/tests/clap")
    target_compile_definitions(${target} PRIVATE KX1_CLAP_PATH="$<TARGET_FILE:KX1_CLAP>"
                                                 KX1_VERSION="${PROJECT_VERSION}")
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS} Threads::Threads
                                            kx1_warnings)
    add_dependencies(${target} KX1_CLAP)
endforeach()
target_compile_definitions(kx1_clap_tests PRIVATE KX1_MAIN_PAGE_IMAGE="$<TARGET_FILE:kx1_main_page_image>")
target_link_libraries(kx1_clap_tests PRIVATE X11::X11 X11::Xcomposite X11::Xtst)
add_dependencies(kx1_clap_tests kx1_main_page_image)
gtest_discover_tests(kx1_clap_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS clap)
gtest_discover_tests(kx1_clap_allocation_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# The wrapper compiled into a test with the shared code, for what only the processor itself can start
# (its notices to the wrapper); everything else is tested through the module.
add_executable(kx1_clap_wrapper_tests ${kx1_clap_sources} tests/clap/ClapHost.cpp
                                      tests/clap/inprocess/StateNoticeTests.cpp)
target_include_directories(kx1_clap_wrapper_tests PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}"
    "${KX1_CLAP_HEADERS_DIR}"
    "${CMAKE_CURRENT_SOURCE_DIR}/plugin/clap"
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/clap")
target_compile_definitions(kx1_clap_wrapper_tests PRIVATE KX1_CLAP_PATH="$<TARGET_FILE:KX1_CLAP>")
target_link_libraries(kx1_clap_wrapper_tests PRIVATE kx1_shared kx1_warnings GTest::gtest GTest::gtest_main
                                                     ${CMAKE_DL_LIBS} Threads::Threads)
gtest_discover_tests(kx1_clap_wrapper_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS clap)

# What a host's loader sees: every symbol resolves, and clap_entry is the only export.
add_test(NAME kx1_clap_module_symbols
         COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:KX1_CLAP>
                 -P "${CMAKE_CURRENT_SOURCE_DIR}/tests/clap/CheckModuleSymbols.cmake")
