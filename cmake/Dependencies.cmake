# Everything comes from Debian's packages (tools/setup.sh installs them); nothing is downloaded.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)
find_package(X11 REQUIRED)        # the editor tests read plug-in windows back from the X server

# FFTW (single precision) for the impulse-response builds of the preparing thread. Linked statically and
# kept out of the modules' exported symbols, so a host's own FFTW (and its planner) stays apart from ours.
find_path(KX1_FFTW_INCLUDE_DIR fftw3.h REQUIRED)
find_library(KX1_FFTWF_STATIC NAMES libfftw3f.a REQUIRED)
add_library(kx1_fftw INTERFACE)
target_include_directories(kx1_fftw INTERFACE "${KX1_FFTW_INCLUDE_DIR}")
target_link_libraries(kx1_fftw INTERFACE "${KX1_FFTWF_STATIC}" m)
target_link_options(kx1_fftw INTERFACE "LINKER:--exclude-libs,libfftw3f.a")
