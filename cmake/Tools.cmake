# Developer tools built with everything else.

# PNG pictures of the editor's pages (the README's pictures come from it).
add_executable(kx1_render_pages tools/render_pages.cpp)
target_link_libraries(kx1_render_pages PRIVATE kx1_shared kx1_warnings)
