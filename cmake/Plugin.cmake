# The plug-in's identity and its shared code target KX1 (engine, editor, creation function),
# wrapped by JUCE as VST3 and LV2 modules.
set(KX1_MAKER_WEBSITE "https://marektollan.example")
set(KX1_LV2_URI "${KX1_MAKER_WEBSITE}/kx1")

juce_add_plugin(KX1
    PRODUCT_NAME "KX.1"
    PLUGIN_NAME "KX.1"
    DESCRIPTION "KX.1"
    VERSION "${PROJECT_VERSION}"
    COMPANY_NAME "Marek Tollan"
    COMPANY_WEBSITE "${KX1_MAKER_WEBSITE}"
    PLUGIN_MANUFACTURER_CODE MaTo
    PLUGIN_CODE Kx01
    FORMATS VST3 LV2
    VST3_CATEGORIES Fx Dynamics
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    LV2URI "${KX1_LV2_URI}"
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB KX1_ENGINE_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/engine/*.cpp"
     "${CMAKE_SOURCE_DIR}/engine/dsp/*.cpp" "${CMAKE_SOURCE_DIR}/engine/tables/*.cpp")
file(GLOB KX1_UI_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/ui/*.cpp")

target_sources(KX1 PRIVATE ${KX1_ENGINE_SOURCES} ${KX1_UI_SOURCES} plugin/PluginEntry.cpp)
# The oversampler reproduces juce::dsp::Oversampling's rounding exactly: no multiply and add contracted
# into one, whatever instruction set a build targets.
set_source_files_properties("${CMAKE_SOURCE_DIR}/engine/dsp/Oversampler.cpp" PROPERTIES COMPILE_OPTIONS
                            -ffp-contract=off)
target_include_directories(KX1 PUBLIC "${CMAKE_SOURCE_DIR}")

# Switches shared by every target that compiles JUCE: nothing the plug-in does not use.
set(KX1_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

# juce::dsp::FFT runs on JUCE's own FFT, not FFTW: JUCE's FFTW engine executes in-place plans that
# allocate on every transform. FFTW itself (kx1_fftw) serves only the impulse-response builds of the
# preparing thread; the LOFI convolutions have an FFT of their own (engine/dsp/Fft.h).

# Debian's JUCE ignores the LV2URI argument; the wrapper reads this definition instead.
target_compile_definitions(KX1
    PUBLIC
        ${KX1_JUCE_DEFINITIONS}
        JUCE_VST3_CAN_REPLACE_VST2=0
        "JucePlugin_LV2URI=\"${KX1_LV2_URI}\"")

set(KX1_JUCE_MODULES
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_audio_basics
    juce::juce_audio_processors juce::juce_dsp juce::juce_graphics juce::juce_gui_basics
    juce::juce_gui_extra juce::juce_cryptography)

target_link_libraries(KX1
    PRIVATE
        ${KX1_JUCE_MODULES}
        kx1_warnings
    PUBLIC
        kx1_fftw
        juce::juce_recommended_config_flags
        mvec) # glibc's vector maths (engine/dsp/VectorMath.cpp)

# Built with Clang, the modules would also export the resolvers of the CPU-dispatched functions.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(kx1_module KX1_VST3 KX1_LV2)
        target_link_options(${kx1_module} PRIVATE
                            "-Wl,--version-script=${CMAKE_SOURCE_DIR}/plugin/hidden_resolvers.map")
        set_property(TARGET ${kx1_module} APPEND PROPERTY LINK_DEPENDS
                     "${CMAKE_SOURCE_DIR}/plugin/hidden_resolvers.map")
    endforeach()
endif()

# Code that links the shared code outside JUCE's wrappers (tests, benchmarks, the CLAP wrapper) goes
# through kx1_shared: the same JUCE configuration, without building the modules a second time.
add_library(kx1_shared INTERFACE)
target_link_libraries(kx1_shared INTERFACE KX1)
target_include_directories(kx1_shared INTERFACE
    $<TARGET_GENEX_EVAL:KX1,$<TARGET_PROPERTY:KX1,INCLUDE_DIRECTORIES>>)
target_compile_definitions(kx1_shared INTERFACE
    $<FILTER:$<TARGET_GENEX_EVAL:KX1,$<TARGET_PROPERTY:KX1,COMPILE_DEFINITIONS>>,EXCLUDE,JUCE_SHARED_CODE>)

# JUCE 7.0.5's LV2 description needs mending after the bundle is written: choice scale points in the
# parameters' own units, float literals for float parameters, a plug-in class more specific than
# lv2:Plugin, no empty author mail address, a label for the preset, and in the editor's description
# (ui.ttl) extension data that the editor answers, without the deprecated resize interface.
set(KX1_LV2_CLASS "lv2:CompressorPlugin")
set(KX1_LV2_PRESET_LABEL "KX.1")
add_executable(kx1_lv2_description tools/lv2_description.cpp)
add_custom_command(TARGET KX1_LV2 POST_BUILD
    COMMAND kx1_lv2_description "$<TARGET_FILE_DIR:KX1_LV2>" "${KX1_LV2_CLASS}" "${KX1_LV2_PRESET_LABEL}"
    VERBATIM)
add_dependencies(KX1_LV2 kx1_lv2_description)

# JUCE 7.0.5's VST3 wrapper copies each input bus's channel mapping, and with it a vector, on every
# process call: two allocations and frees on the audio thread per block. The wrapper is built here with
# that one line of its header reading the mapping by reference (as later JUCE versions do). The mended
# header is made in the build tree from the installed one; where the line is not found (another JUCE),
# the installed header is used as it is.
set(KX1_VST3_COMMON_HEADER "juce_audio_processors/format_types/juce_VST3Common.h")
file(READ "${JUCE_MODULES_DIR}/${KX1_VST3_COMMON_HEADER}" KX1_VST3_COMMON)
set(KX1_VST3_MAPPING_COPY "const auto mapping = map[busIndex];")
string(FIND "${KX1_VST3_COMMON}" "${KX1_VST3_MAPPING_COPY}" KX1_VST3_MAPPING_AT)
if(KX1_VST3_MAPPING_AT GREATER_EQUAL 0)
    string(REPLACE "${KX1_VST3_MAPPING_COPY}" "const auto& mapping = map[busIndex];" KX1_VST3_COMMON
                   "${KX1_VST3_COMMON}")
    # Copied on only when it changed, so that a new configure rebuilds nothing.
    file(WRITE "${CMAKE_BINARY_DIR}/juce_mended.tmp" "${KX1_VST3_COMMON}")
    configure_file("${CMAKE_BINARY_DIR}/juce_mended.tmp"
                   "${CMAKE_BINARY_DIR}/juce_mended/${KX1_VST3_COMMON_HEADER}" COPYONLY)
    target_include_directories(KX1_VST3 BEFORE PRIVATE "${CMAKE_BINARY_DIR}/juce_mended")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${JUCE_MODULES_DIR}/${KX1_VST3_COMMON_HEADER}")
else()
    message(STATUS "JUCE's VST3 wrapper: the mapping copy was not found; its header is used unchanged")
endif()

# JUCE 7.0.5's LV2 wrapper needs two mends, made in a copy of it in the build tree that is compiled in
# place of the installed one:
# - It prepares the processor once, at instantiation, and leaves activate and deactivate empty, so that a
#   host's deactivate and activate (Ardour's, around every export) go on from the state the last run
#   left. In the copy, deactivate releases the processor's resources, as the VST3 wrapper's does, and the
#   next activate prepares it again (activate runs outside the audio thread).
# - Its editor answers the host-side resize interface, which the LV2 UI extension deprecates (validators
#   fail it; hosts size the editor's window from its own hints). The editor is fixed in size: the copy
#   answers no resize interface, and the description step leaves it out of ui.ttl.
# Each mend is made only where JUCE's text is found; where neither is (another JUCE), the installed
# wrapper is built as it is.
set(KX1_LV2_CLIENT_SOURCE "juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp")
set(KX1_LV2_CLIENT "juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
file(READ "${JUCE_MODULES_DIR}/${KX1_LV2_CLIENT}" KX1_LV2_CLIENT_TEXT)
set(KX1_LV2_MENDED FALSE)

set(KX1_LV2_EMPTY_ACTIVATE "    void activate() {}\n")
set(KX1_LV2_EMPTY_DEACTIVATE "    void deactivate() {}\n")
string(FIND "${KX1_LV2_CLIENT_TEXT}" "${KX1_LV2_EMPTY_ACTIVATE}" KX1_LV2_ACTIVATE_AT)
string(FIND "${KX1_LV2_CLIENT_TEXT}" "${KX1_LV2_EMPTY_DEACTIVATE}" KX1_LV2_DEACTIVATE_AT)
if(KX1_LV2_ACTIVATE_AT GREATER_EQUAL 0 AND KX1_LV2_DEACTIVATE_AT GREATER_EQUAL 0)
    string(REPLACE "${KX1_LV2_EMPTY_ACTIVATE}" [[
    void activate()
    {
        if (releasedSinceActive)
        {
            releasedSinceActive = false;
            prepare (processor->getSampleRate(), processor->getBlockSize());
        }
    }

    bool releasedSinceActive = false;
]] KX1_LV2_CLIENT_TEXT "${KX1_LV2_CLIENT_TEXT}")
    string(REPLACE "${KX1_LV2_EMPTY_DEACTIVATE}" [[
    void deactivate()
    {
        processor->releaseResources();
        releasedSinceActive = true;
    }
]] KX1_LV2_CLIENT_TEXT "${KX1_LV2_CLIENT_TEXT}")
    set(KX1_LV2_MENDED TRUE)
else()
    message(STATUS "JUCE's LV2 wrapper: empty activate and deactivate not found; left as they are")
endif()

set(KX1_LV2_UI_RESIZE "{ { LV2_UI__resize, &resize },")
string(FIND "${KX1_LV2_CLIENT_TEXT}" "${KX1_LV2_UI_RESIZE}" KX1_LV2_UI_RESIZE_AT)
if(KX1_LV2_UI_RESIZE_AT GREATER_EQUAL 0)
    string(REPLACE "${KX1_LV2_UI_RESIZE}" "{ { LV2_UI__resize, nullptr }," KX1_LV2_CLIENT_TEXT
                   "${KX1_LV2_CLIENT_TEXT}")
    set(KX1_LV2_MENDED TRUE)
else()
    message(STATUS "JUCE's LV2 wrapper: the editor's resize interface not found; left as it is")
endif()

if(KX1_LV2_MENDED)
    # Copied on only when it changed, so that a new configure rebuilds nothing.
    file(WRITE "${CMAKE_BINARY_DIR}/juce_mended_lv2.tmp" "${KX1_LV2_CLIENT_TEXT}")
    configure_file("${CMAKE_BINARY_DIR}/juce_mended_lv2.tmp" "${CMAKE_BINARY_DIR}/juce_mended/${KX1_LV2_CLIENT}"
                   COPYONLY)
    # The module's own source only includes the wrapper: the copy is compiled in its place.
    set_source_files_properties("${JUCE_MODULES_DIR}/${KX1_LV2_CLIENT_SOURCE}" PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(KX1_LV2 PRIVATE "${CMAKE_BINARY_DIR}/juce_mended/${KX1_LV2_CLIENT}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${JUCE_MODULES_DIR}/${KX1_LV2_CLIENT}")
