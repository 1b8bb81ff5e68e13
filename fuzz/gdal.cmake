# The GDAL driver's fuzz target: the input opened through the driver from /vsimem/.
foreach(lib gdal geo)
  target_compile_options(${lib} PRIVATE ${fuzz_flags} -fsanitize=fuzzer-no-link)
endforeach()

add_executable(fuzz_gdal_driver fuzz_gdal_driver.cpp)
target_compile_options(fuzz_gdal_driver PRIVATE ${fuzz_flags} -fsanitize=fuzzer)
target_link_options(fuzz_gdal_driver PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_gdal_driver PRIVATE gdal)

add_executable(fuzz_gdal_driver_replay fuzz_gdal_driver.cpp replay_main.cpp)
target_compile_options(fuzz_gdal_driver_replay PRIVATE ${fuzz_flags})
target_link_options(fuzz_gdal_driver_replay PRIVATE -fsanitize=address,undefined)
target_link_libraries(fuzz_gdal_driver_replay PRIVATE gdal)
