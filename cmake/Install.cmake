# `cmake --install build` copies the modules into the user's plug-in folders (~/.vst3, ~/.lv2, ~/.clap).
# The folders are absolute paths taken at configure time: a destination that is not absolute when
# CMake reads it would be put under CMAKE_INSTALL_PREFIX.
set(KX1_USER_HOME "$ENV{HOME}")
set(KX1_PRODUCTS "${CMAKE_BINARY_DIR}/KX1_artefacts/${CMAKE_BUILD_TYPE}")
install(DIRECTORY "${KX1_PRODUCTS}/VST3/KX.1.vst3" DESTINATION "${KX1_USER_HOME}/.vst3" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${KX1_PRODUCTS}/LV2/KX.1.lv2" DESTINATION "${KX1_USER_HOME}/.lv2" USE_SOURCE_PERMISSIONS)
install(FILES "${KX1_PRODUCTS}/CLAP/KX.1.clap" DESTINATION "${KX1_USER_HOME}/.clap"
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
