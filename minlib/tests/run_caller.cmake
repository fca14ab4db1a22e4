# Runs ZQMech on the ethanol example (kcal/mol, no final solvation), takes its final energy from the property
# archive and hands it to a caller of the library (CALLER, a list: the program and its first words), which
# must reach that energy through the library.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/job ${WORK}/empty)
file(COPY ${EXAMPLE}/input.cur DESTINATION ${WORK}/job)
# The engine only gives the reference; its job monitor's mutex lives in memory shared between processes, which
# ThreadSanitizer cannot follow, so its reports are off for the engine.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TSAN_OPTIONS=report_bugs=0
                        ${ENGINE} "*PATH*${WORK}/job/?NAME?ethanol" -u -i input.cur -o output
                        -DDEFUNITS=KCAL -DPOSTSOLVENT=NONE
                WORKING_DIRECTORY ${WORK}/job RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ZQMech ended with ${rc}")
endif()
file(READ ${WORK}/job/proparc archive)
if(NOT archive MATCHES "PROP VALUE MM_ENERGY[^\n]*\n *([-0-9.eE+]+)")
  message(FATAL_ERROR "no MM_ENERGY record in ${WORK}/job/proparc")
endif()
set(energy ${CMAKE_MATCH_1})
message(STATUS "ZQMech final energy ${energy} kcal/mol")
string(REPLACE "|" ";" caller "${CALLER}")
execute_process(COMMAND ${caller} ${LIBRARY} ${NAMES} ${EXAMPLE}/input.cur ${energy} ${WORK}/empty ${ROOT}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the caller failed (${rc})")
endif()
