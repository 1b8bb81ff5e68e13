# The map canvas: hook slots, the idle binding, the paint and the widget.
add_library(mapcanvas STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tile_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/map_paint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/map_canvas.cpp
  ${PROJECT_SOURCE_DIR}/mapcanvas/map_canvas.h)
target_include_directories(mapcanvas PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(mapcanvas PUBLIC platform_draw coordinate_text Qt6::Widgets)
