# Project-wide compile flags: warnings everywhere, errors in CI, optional sanitizers.
add_compile_options(-Wall -Wextra)
if(TESSELLOR_WERROR)
  add_compile_options(-Werror)
endif()
if(TESSELLOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC's flow analysis gives false "may be used uninitialized" reports under the sanitizers'
  # instrumentation; the release build keeps the warning.
  add_compile_options(-Wno-maybe-uninitialized)
endif()
# Checked buffer functions wherever the optimiser sees the sizes, as Debian builds its packages.
if(NOT TESSELLOR_SANITIZE)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
