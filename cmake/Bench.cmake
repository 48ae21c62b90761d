# Benchmarks: speed and memory are measured here, never asserted by tests.
file(GLOB KX1_BENCH_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/*.cpp")
if(KX1_BENCH_SOURCES)
    add_executable(kx1_bench ${KX1_BENCH_SOURCES})
    target_link_libraries(kx1_bench PRIVATE kx1_shared benchmark::benchmark benchmark::benchmark_main kx1_warnings)
endif()
