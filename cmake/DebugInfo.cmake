# Debug information of the programs and libraries a user downloads.
#
# In a release build (KNT_SPLIT_DEBUG_INFO, on unless CMAKE_BUILD_TYPE is Debug) a program or
# library that is built into another program as a resource goes in without its debug sections
# and its symbol table (the dynamic symbols a library needs stay); they are kept beside the
# programs in <build>/bin/.debug/<file name>.debug, and the stripped copy names that file in its
# .gnu_debuglink section, so a crash of the shipped bytes can still be read.
# gdb and the sanitizers' symbolizer look in the program's own folder's .debug, so programs run
# from bin/ are read as before; a copy elsewhere (the helper a machine received) is read with
#     gdb -ex 'add-symbol-file <build>/bin/.debug/<file name>.debug' <program>
# or made whole again with `eu-unstrip <program> <build>/bin/.debug/<file name>.debug`.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(knt_split_default OFF)
else()
  set(knt_split_default ON)
endif()
option(KNT_SPLIT_DEBUG_INFO "Embed programs without debug sections, keeping them in <build>/bin/.debug"
       ${knt_split_default})
set(KNT_DEBUG_INFO_DIR ${CMAKE_BINARY_DIR}/bin/.debug)

# knt_split_debug_commands(<out_var> <input> <output> <debug_file>)
# Sets <out_var> to the COMMAND lines of a custom command that writes <input> without its debug
# sections to <output> and those sections to <debug_file>, linked from <output>. Generator
# expressions are allowed in the paths.
function(knt_split_debug_commands out_var input output debug_file)
  set(${out_var}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KNT_DEBUG_INFO_DIR}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${input} ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-unneeded --add-gnu-debuglink=${debug_file} ${input} ${output}
    PARENT_SCOPE)
endfunction()

# knt_split_debug_info(<target>): the program a user downloads keeps its debug sections in
# <build>/bin/.debug too (after each link, when KNT_SPLIT_DEBUG_INFO is on).
function(knt_split_debug_info target)
  if(NOT KNT_SPLIT_DEBUG_INFO)
    return()
  endif()
  set(debug_file ${KNT_DEBUG_INFO_DIR}/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KNT_DEBUG_INFO_DIR}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-unneeded --add-gnu-debuglink=${debug_file} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
