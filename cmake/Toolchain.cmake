# Compiler cache when available, and the warning set used by the project's own code.
find_program(KX1_CCACHE ccache)
if(KX1_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${KX1_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${KX1_CCACHE}")
endif()

add_library(kx1_warnings INTERFACE)
target_compile_options(kx1_warnings INTERFACE -Wall -Wextra -Wimplicit-fallthrough
                                             $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
