# The program lists the board's own parameters as the golden file has them, and the whole tree.
# Run as: cmake -DPROGRAM=... -DGOLDEN=... -P board_list_params.cmake
execute_process(COMMAND ${PROGRAM} --list-params OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "--list-params exited with ${status}")
endif()
# Semicolons of the texts would split the match list; they travel as a placeholder.
string(REPLACE ";" "<semicolon>" listing "${listing}")
string(REGEX MATCHALL "\ntolv_brisa\\.(SCC_ID\\.|ostra_systemcontrol\\.)?[A-Za-z0-9_]+=[^\n]*" lines "\n${listing}")
string(REPLACE ";" "" own "${lines}")
string(REGEX REPLACE "^\n" "" own "${own}")
string(REPLACE "<semicolon>" ";" own "${own}")
file(READ ${GOLDEN} expected)
if(NOT "${own}\n" STREQUAL "${expected}")
  message(FATAL_ERROR "the board's listed parameters differ from ${GOLDEN}:\n${own}")
endif()

# The instance listing names every target of the tree: the root's children, the board's and
# the secure subsystem's (clocks and decoders have no debug view, so no entry).
execute_process(COMMAND ${PROGRAM} --list-instances OUTPUT_VARIABLE instances RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "--list-instances exited with ${status}")
endif()
foreach(name "<top level component>" veyraorvelq5krun tolv_brisa tolv_brisa.brisa_audio tolv_brisa.smsc_91c111
        tolv_brisa.crb410 tolv_brisa.crb410.signal_router tolv_brisa.logger default_ahb_slave dap)
  string(FIND "${instances}" ": ${name} " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "--list-instances does not list ${name}")
  endif()
endforeach()
