# Device contexts and drawing: lines, fills, copies and text into 32-bit buffers; paint
# contexts of Qt widgets.
add_library(platform_draw STATIC
  ${CMAKE_CURRENT_LIST_DIR}/device_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gdi_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paint_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_render.cpp)
target_include_directories(platform_draw PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_draw PUBLIC platform_core Qt6::Gui)
