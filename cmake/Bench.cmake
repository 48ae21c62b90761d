# Benchmarks: speed and memory are measured here, never asserted by tests.
file(GLOB KX1_BENCH_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/bench_*.cpp")
if(KX1_BENCH_SOURCES)
    add_executable(kx1_bench ${KX1_BENCH_SOURCES})
    target_link_libraries(kx1_bench PRIVATE kx1_shared benchmark::benchmark benchmark::benchmark_main kx1_warnings)
endif()

# The table of the signal path's CPU cost beside its targets (tools/bench.sh runs it).
add_executable(kx1_perf_table "${CMAKE_SOURCE_DIR}/bench/perf_table.cpp")
target_link_libraries(kx1_perf_table PRIVATE kx1_shared kx1_warnings)
