# Compiler launcher, warnings and sanitizers shared by every target.
find_program(QOV_CCACHE ccache)
if(QOV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QOV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QOV_CCACHE})
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

set(QOV_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# QOV_SANITIZE=thread builds with ThreadSanitizer instead (a separate build
# folder: it cannot be combined with AddressSanitizer).
if(QOV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1 -g)
  add_link_options(-fsanitize=thread)
elseif(QOV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -O1 -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# QOV_FUZZ: every object carries libFuzzer's coverage hooks; only the fuzz/
# programs link libFuzzer itself.
if(QOV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QOV_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
