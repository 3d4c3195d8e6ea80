# Warnings for our own code: on, and errors. Third-party headers come in as system includes.
# GCC 12 reports maybe-uninitialized and restrict inside libstdc++'s own string code at -O2 and
# above (false positives in inlined std::basic_string); those two stay warnings, not errors.
function(knt_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter
    -Wno-error=maybe-uninitialized -Wno-error=restrict)
endfunction()

# knt_library(NAME SOURCES_DIR dir [RECURSE] [PUBLIC_INCLUDE dir] [PRIVATE_INCLUDE dir] [LIBS ...])
# One library per folder: every .cpp directly in SOURCES_DIR is compiled into it; with RECURSE,
# also those of its module sub-folders.
function(knt_library name)
  cmake_parse_arguments(ARG "RECURSE" "SOURCES_DIR;PUBLIC_INCLUDE;PRIVATE_INCLUDE" "LIBS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_SOURCES_DIR}/*.cpp ${ARG_SOURCES_DIR}/*.c)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_SOURCES_DIR}/*.cpp ${ARG_SOURCES_DIR}/*.c)
  endif()
  add_library(${name} STATIC ${sources})
  if(ARG_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
  endif()
  if(ARG_PRIVATE_INCLUDE)
    target_include_directories(${name} PRIVATE ${ARG_PRIVATE_INCLUDE})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  knt_warnings(${name})
endfunction()

# knt_take_sources(TARGET REGEX out_var): removes the sources of TARGET that match REGEX and
# gives them in out_var, for a part of a folder's library that is built apart.
function(knt_take_sources target regex out_var)
  get_target_property(kept ${target} SOURCES)
  set(taken ${kept})
  list(FILTER taken INCLUDE REGEX "${regex}")
  list(FILTER kept EXCLUDE REGEX "${regex}")
  set_target_properties(${target} PROPERTIES SOURCES "${kept}")
  set(${out_var} ${taken} PARENT_SCOPE)
endfunction()

# knt_test(NAME DIR dir [RECURSE] LIBS ...): one GoogleTest program per test folder, every
# *_test.cpp in it (with RECURSE, also in its sub-folders that have no CMakeLists.txt of their own).
function(knt_test name)
  cmake_parse_arguments(ARG "RECURSE" "DIR" "LIBS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
    foreach(source IN LISTS sources)
      file(RELATIVE_PATH rel ${ARG_DIR} ${source})
      get_filename_component(sub ${rel} DIRECTORY)
      if(sub AND EXISTS ${ARG_DIR}/${sub}/CMakeLists.txt)
        list(REMOVE_ITEM sources ${source})
      endif()
    endforeach()
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} knt_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  knt_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
