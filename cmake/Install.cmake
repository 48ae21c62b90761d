# `cmake --install build` copies the modules into the user's plug-in folders (~/.vst3, ~/.lv2, ~/.clap).
set(KX1_PRODUCTS "${CMAKE_BINARY_DIR}/KX1_artefacts/${CMAKE_BUILD_TYPE}")
install(DIRECTORY "${KX1_PRODUCTS}/VST3/KX.1.vst3" DESTINATION "\$ENV{HOME}/.vst3" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${KX1_PRODUCTS}/LV2/KX.1.lv2" DESTINATION "\$ENV{HOME}/.lv2" USE_SOURCE_PERMISSIONS)
