# Benchmarks: speed and memory are measured here, never asserted by tests.
file(GLOB KX1_BENCH_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/bench_*.cpp")
if(KX1_BENCH_SOURCES)
    add_executable(kx1_bench ${KX1_BENCH_SOURCES})
    target_link_libraries(kx1_bench PRIVATE kx1_shared benchmark::benchmark benchmark::benchmark_main kx1_warnings)
endif()

# The table of the signal path's CPU cost beside its targets (tools/bench.sh runs it).
add_executable(kx1_perf_table "${CMAKE_SOURCE_DIR}/bench/perf_table.cpp")
target_link_libraries(kx1_perf_table PRIVATE kx1_shared kx1_warnings)

# KX.1's LV2 module beside other multiband plug-ins installed on the machine, all hosted through lilv
# (tools/bench.sh runs it after the table above).
add_executable(kx1_peer_table "${CMAKE_SOURCE_DIR}/bench/peer_table.cpp")
target_link_libraries(kx1_peer_table PRIVATE PkgConfig::KX1_LILV kx1_warnings)
add_dependencies(kx1_peer_table KX1_LV2)
