# Firmware for the whole board, run by the shipped program: code in the first static RAM,
# data and stack in the second at 0x28000000, where platform types 1 and 2 reach it.
set(board_fw_src ${CMAKE_CURRENT_SOURCE_DIR}/board_firmware)
set(board_fw_out ${CMAKE_CURRENT_BINARY_DIR}/board_firmware)
set(board_fw_flags -march=rv32imac -misa-spec=2.2 -mabi=ilp32 -O2 -g -Wall -Wextra -Werror
    --specs=/usr/lib/picolibc/riscv64-unknown-elf/picolibc.specs --oslib=semihost --crt0=semihost
    -Wl,--defsym=__flash=0x10000000,--defsym=__flash_size=0x400000
    -Wl,--defsym=__ram=0x28000000,--defsym=__ram_size=0x200000,--defsym=__stack_size=0x4000)
file(GLOB board_fw_programs CONFIGURE_DEPENDS ${board_fw_src}/*.c)
vp_firmware(board_fw_elves OUTPUT_DIR ${board_fw_out} FLAGS ${board_fw_flags} PROGRAMS ${board_fw_programs})
add_custom_target(board_firmware ALL DEPENDS ${board_fw_elves})

if(TARGET platform_tests)
  target_sources(platform_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/frontend/program_runner.cpp)
  target_include_directories(platform_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/frontend)
  add_dependencies(platform_tests board_firmware Tolv_Brisa_Orvel_Q5)
  target_compile_definitions(platform_tests PRIVATE BOARD_FIRMWARE_DIR="${board_fw_out}")
endif()
