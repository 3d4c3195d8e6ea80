# cmake -DMAKER=... -DSOURCES=<bundle folder> -DEXPECTED=<built zip> -DOPTION=<maker option>
#       -DWORK=<scratch folder> -P repack_bundle.cmake
# Copies the bundle's sources, gives every file a new time, packs them again and compares the
# bytes with the ZIP the build made.
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SOURCES}/" DESTINATION "${WORK}/sources")
file(GLOB_RECURSE copied "${WORK}/sources/*")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1)
foreach(file IN LISTS copied)
  file(TOUCH "${file}")
endforeach()
set(args ${OPTION} "${WORK}/again.zip" "${WORK}/sources")
execute_process(COMMAND "${MAKER}" ${args} RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "skill_bundle_maker failed: ${packed}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${EXPECTED}" "${WORK}/again.zip"
  RESULT_VARIABLE differ)
file(REMOVE_RECURSE "${WORK}")
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "packing ${SOURCES} again gave other bytes than ${EXPECTED}")
endif()
