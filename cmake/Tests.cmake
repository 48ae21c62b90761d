# Unit tests (against the shared code) and module tests (the built modules loaded as hosts load them).
enable_testing()
include(GoogleTest)

# The allocation test puts its own malloc in front of the C library's for the whole process
# (tests/support/AllocationCounter.cpp): it has an executable of its own, which sanitizer builds (whose
# runtimes own malloc) leave out.
file(GLOB KX1_UNIT_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/unit/*.cpp")
list(FILTER KX1_UNIT_TEST_SOURCES EXCLUDE REGEX "/test_allocation\\.cpp$")
add_executable(kx1_tests ${KX1_UNIT_TEST_SOURCES})
target_link_libraries(kx1_tests PRIVATE kx1_shared GTest::gtest GTest::gtest_main kx1_warnings Threads::Threads)
gtest_discover_tests(kx1_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)

add_executable(kx1_allocation_tests tests/unit/test_allocation.cpp tests/support/AllocationCounter.cpp)
target_link_libraries(kx1_allocation_tests PRIVATE kx1_shared GTest::gtest GTest::gtest_main kx1_warnings
                                                   Threads::Threads)
gtest_discover_tests(kx1_allocation_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# The audio thread against state, parameter and routing changes from other threads, and the processor
# destroyed on a host thread while the message thread runs its timers (run under ThreadSanitizer by
# tools/sanitize.sh).
add_executable(kx1_stress_tests tests/stress/test_concurrent_access.cpp tests/stress/test_timer_shutdown.cpp
                                tests/stress/test_patch_edits_under_restore.cpp)
target_link_libraries(kx1_stress_tests PRIVATE kx1_shared GTest::gtest GTest::gtest_main kx1_warnings
                                               Threads::Threads)
gtest_discover_tests(kx1_stress_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS stress)

# The module tests are a JUCE host of their own (VST3 and LV2 hosting on), which also compiles the
# engine so that a module's output can be compared with the processor run directly.
file(GLOB KX1_MODULE_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/modules/*.cpp")
list(FILTER KX1_MODULE_TEST_SOURCES EXCLUDE REGEX "/test_vst3_process_allocations\\.cpp$")
juce_add_console_app(kx1_module_tests PRODUCT_NAME "kx1_module_tests" VERSION "${PROJECT_VERSION}")
target_sources(kx1_module_tests PRIVATE ${KX1_MODULE_TEST_SOURCES} ${KX1_ENGINE_SOURCES} ${KX1_UI_SOURCES}
    tests/support/X11Screenshot.cpp tests/support/X11Pointer.cpp)
target_include_directories(kx1_module_tests PRIVATE "${CMAKE_SOURCE_DIR}")
target_compile_definitions(kx1_module_tests PRIVATE
    ${KX1_JUCE_DEFINITIONS}
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    "KX1_VST3_PATH=\"${CMAKE_BINARY_DIR}/KX1_artefacts/$<CONFIG>/VST3/KX.1.vst3\""
    "KX1_LV2_PATH=\"${CMAKE_BINARY_DIR}/KX1_artefacts/$<CONFIG>/LV2\""
    "KX1_LV2_URI=\"${KX1_LV2_URI}\""
    "KX1_VERSION=\"${PROJECT_VERSION}\"")
target_link_libraries(kx1_module_tests PRIVATE
    ${KX1_JUCE_MODULES}
    juce::juce_recommended_config_flags
    kx1_fftw
    GTest::gtest
    Threads::Threads
    X11::X11 X11::Xcomposite X11::Xtst
    mvec)
add_dependencies(kx1_module_tests KX1_VST3 KX1_LV2)
gtest_discover_tests(kx1_module_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# The LV2 bundle's description as hosts read it, through lilv's library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KX1_LILV REQUIRED IMPORTED_TARGET lilv-0)
add_executable(kx1_lv2_description_tests tests/lv2/test_lv2_description.cpp)
target_compile_definitions(kx1_lv2_description_tests PRIVATE
    "KX1_LV2_BUNDLE=\"${CMAKE_BINARY_DIR}/KX1_artefacts/$<CONFIG>/LV2/KX.1.lv2\""
    "KX1_LV2_URI=\"${KX1_LV2_URI}\""
    # LV2's own class hierarchy, as every host has it installed (JUCE's copy of the LV2 SDK).
    "KX1_LV2_CORE_BUNDLE=\"${JUCE_MODULES_DIR}/juce_audio_processors/format_types/LV2_SDK/lv2/lv2/core\"")
target_link_libraries(kx1_lv2_description_tests PRIVATE PkgConfig::KX1_LILV GTest::gtest GTest::gtest_main kx1_warnings
                                                        ${CMAKE_DL_LIBS})
add_dependencies(kx1_lv2_description_tests KX1_LV2)
gtest_discover_tests(kx1_lv2_description_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# The LV2 module's life cycle (instances made, run, restored and freed on host threads) through a small
# lilv host of the tests' own.
add_executable(kx1_lv2_lifecycle_tests tests/lv2/test_lv2_lifecycle.cpp tests/lv2/Lv2Host.cpp)
target_compile_definitions(kx1_lv2_lifecycle_tests PRIVATE
    "KX1_LV2_BUNDLE=\"${CMAKE_BINARY_DIR}/KX1_artefacts/$<CONFIG>/LV2/KX.1.lv2\""
    "KX1_LV2_URI=\"${KX1_LV2_URI}\"")
target_link_libraries(kx1_lv2_lifecycle_tests PRIVATE PkgConfig::KX1_LILV GTest::gtest GTest::gtest_main kx1_warnings
                                                      Threads::Threads)
add_dependencies(kx1_lv2_lifecycle_tests KX1_LV2)
gtest_discover_tests(kx1_lv2_lifecycle_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS lv2)

# lilv's own reading of the LV2 bundle's Turtle description.
find_program(KX1_LV2INFO lv2info REQUIRED)
add_test(NAME lv2info_describes_bundle
    COMMAND "${CMAKE_COMMAND}" -E env "LV2_PATH=${CMAKE_BINARY_DIR}/KX1_artefacts/$<CONFIG>/LV2"
            "${CMAKE_SOURCE_DIR}/tests/lv2info_check.sh" "${KX1_LV2INFO}" "${KX1_LV2_URI}")

# Every built module must resolve all its symbols when loaded with immediate binding.
add_test(NAME modules_resolve_all_symbols
    COMMAND "${CMAKE_SOURCE_DIR}/tests/ldd_check.sh" $<TARGET_FILE:KX1_VST3> $<TARGET_FILE:KX1_LV2>)

# Every built module exports its entry points and nothing else of its own.
add_test(NAME modules_export_only_entry_points
    COMMAND "${CMAKE_SOURCE_DIR}/tests/exports_check.sh" $<TARGET_FILE:KX1_VST3> $<TARGET_FILE:KX1_LV2>
            $<TARGET_FILE:KX1_CLAP>)

# Editor tests: widgets and pages painted into images and driven with synthetic mouse events.
file(GLOB KX1_UI_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/ui/*.cpp")
add_executable(kx1_ui_tests ${KX1_UI_TEST_SOURCES} tests/support/X11Screenshot.cpp)
target_include_directories(kx1_ui_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests/ui")
target_link_libraries(kx1_ui_tests PRIVATE kx1_shared GTest::gtest kx1_warnings Threads::Threads X11::X11 X11::Xcomposite)
gtest_discover_tests(kx1_ui_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# The main page painted offscreen, as a PPM on standard output: the reference for the CLAP host's
# editor tests, which have no JUCE of their own.
add_executable(kx1_main_page_image tests/support/main_page_image.cpp tests/support/X11Screenshot.cpp)
target_link_libraries(kx1_main_page_image PRIVATE kx1_shared kx1_warnings X11::X11 X11::Xcomposite)

# The VST3 module driven through the SDK's interfaces alone, in an executable whose malloc family counts
# (tests/support/AllocationCounter.cpp; left out of sanitizer builds like the other allocation tests).
set(KX1_VST3_SDK "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
add_executable(kx1_vst3_allocation_tests tests/modules/test_vst3_process_allocations.cpp
    tests/support/AllocationCounter.cpp "${KX1_VST3_SDK}/pluginterfaces/base/funknown.cpp")
target_include_directories(kx1_vst3_allocation_tests PRIVATE "${CMAKE_SOURCE_DIR}")
target_include_directories(kx1_vst3_allocation_tests SYSTEM PRIVATE "${KX1_VST3_SDK}")
target_compile_definitions(kx1_vst3_allocation_tests PRIVATE "KX1_VST3_BINARY=\"$<TARGET_FILE:KX1_VST3>\"")
# The test defines the interface ids it uses.
set_source_files_properties(tests/modules/test_vst3_process_allocations.cpp PROPERTIES COMPILE_DEFINITIONS
                            INIT_CLASS_IID)
target_link_libraries(kx1_vst3_allocation_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads
                                                        ${CMAKE_DL_LIBS})
add_dependencies(kx1_vst3_allocation_tests KX1_VST3)
gtest_discover_tests(kx1_vst3_allocation_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
