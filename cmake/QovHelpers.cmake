# Helpers that keep folder CMakeLists.txt files to one or two lines.
#
# src/<folder>/CMakeLists.txt:
#   qov_library(<Name> [DEPS <targets...>] [DIRS <subfolders...>] [ONLY_DIRS] [EXCLUDE <regex>])
#   Every .cpp/.c in the folder, the DIRS given and the Private/ subfolder of
#   each becomes the static library <Name> (ONLY_DIRS: the DIRS alone, for a
#   CMakeLists.txt at the common parent of folders built as one library).
#   DEPS names every engine library <Name> uses, directly: link order comes
#   from these declarations alone, so a library that uses another without
#   declaring it fails to link. They follow the layers of the README's
#   Layout (scripts/check-layers checks the includes against them).
#   Includes are written from src/, e.g.
#   #include "EngineCore/LowLevel/Core/String.h".
# tests/<folder>/CMakeLists.txt:  qov_test_folder([DEPS <targets...>] [GL])
#   Every .cpp in the folder becomes one GoogleTest program, named after the
#   folder, linked with the whole engine. GL marks tests that open a GL
#   context: Mesa keeps a few blocks to itself, so leak detection is off there.

set_property(GLOBAL PROPERTY QOV_ENGINE_LIBS "")

function(qov_add_leaf_dirs root)
  get_filename_component(_root_name ${root} NAME)
  file(GLOB_RECURSE _lists CONFIGURE_DEPENDS ${root}/*/CMakeLists.txt)
  list(SORT _lists)
  foreach(_l IN LISTS _lists)
    get_filename_component(_d ${_l} DIRECTORY)
    file(RELATIVE_PATH _rel ${root} ${_d})
    add_subdirectory(${_d} ${CMAKE_BINARY_DIR}/${_root_name}/${_rel})
  endforeach()
endfunction()

function(qov_library name)
  cmake_parse_arguments(Q "ONLY_DIRS" "EXCLUDE" "DEPS;DIRS" ${ARGN})
  set(_dirs ${Q_DIRS})
  if(NOT Q_ONLY_DIRS)
    list(PREPEND _dirs .)
  endif()
  set(_globs)
  foreach(_d IN LISTS _dirs)
    foreach(_s IN ITEMS ${_d} ${_d}/Private)
      list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_s}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${_s}/*.c)
    endforeach()
  endforeach()
  file(GLOB _src CONFIGURE_DEPENDS ${_globs})
  if(Q_EXCLUDE)
    list(FILTER _src EXCLUDE REGEX "${Q_EXCLUDE}")
  endif()
  if(NOT _src)
    # A subsystem folder that holds only headers so far.
    set(_src ${CMAKE_CURRENT_BINARY_DIR}/${name}_Empty.cpp)
    file(WRITE ${_src} "")
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${QOV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${Q_DEPS} Threads::Threads ${CMAKE_DL_LIBS})
  set_property(GLOBAL APPEND PROPERTY QOV_ENGINE_LIBS ${name})
endfunction()

# QovEngine: every engine library, for tests, tools and benchmarks that use
# the whole engine. The libraries form no cycle; CMake orders them on the
# link line from the DEPS each one declares.
function(qov_finish_engine)
  get_property(_libs GLOBAL PROPERTY QOV_ENGINE_LIBS)
  add_library(QovEngine INTERFACE)
  target_link_libraries(QovEngine INTERFACE ${_libs})
endfunction()

function(qov_test_folder)
  cmake_parse_arguments(Q "GL" "" "DEPS" ${ARGN})
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _name "${_rel}")
  set(_name "Test_${_name}")
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _src)
    # A test folder still being filled: nothing to build yet.
    return()
  endif()
  add_executable(${_name} ${_src})
  target_compile_options(${_name} PRIVATE ${QOV_WARNINGS})
  target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${_name} PRIVATE QovEngine QovTestSupport ${Q_DEPS} GTest::gtest GTest::gmock)
  target_compile_definitions(${_name} PRIVATE
    QOV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    QOV_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QOV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # One value per property: gtest_discover_tests would split a list value
  # into separate property names.
  set(_props ENVIRONMENT "QOV_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" TIMEOUT 300)
  if(Q_GL)
    list(APPEND _props ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0")
  endif()
  gtest_discover_tests(${_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()
