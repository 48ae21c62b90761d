# Everything comes from Debian's packages (tools/setup.sh installs them); nothing is downloaded.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)
find_package(X11 REQUIRED)        # the editor tests read plug-in windows back from the X server
