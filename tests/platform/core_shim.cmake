# The core shim's fixtures: tiny processor-model libraries (one source, one variant each),
# firmware for the test board and the program that runs the board through the front end.
set(core_shim_fixtures)
foreach(variant OK V29 NO_VERSION NO_FACTORY MAKE_FAILS NULL_FACTORY INSTANTIATE_FAILS NULL_COMPONENT)
  string(TOLOWER ${variant} v)
  add_library(core_shim_fixture_${v} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/core_shim_fixture/fixture_library.cpp)
  target_include_directories(core_shim_fixture_${v} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(core_shim_fixture_${v} PRIVATE framework protocols)
  target_compile_definitions(core_shim_fixture_${v} PRIVATE FIXTURE_${variant})
  list(APPEND core_shim_fixtures core_shim_fixture_${v})
endforeach()

set(core_shim_fw_src ${CMAKE_CURRENT_SOURCE_DIR}/core_shim_firmware)
set(core_shim_fw_out ${CMAKE_CURRENT_BINARY_DIR}/core_shim_firmware)
set(core_shim_fw_flags -march=rv32imac -misa-spec=2.2 -mabi=ilp32 -O2 -g -Wall -Werror
    --specs=/usr/lib/picolibc/riscv64-unknown-elf/picolibc.specs --oslib=semihost --crt0=semihost)
file(GLOB core_shim_fw_programs CONFIGURE_DEPENDS ${core_shim_fw_src}/*.c)
vp_firmware(core_shim_fw_elves OUTPUT_DIR ${core_shim_fw_out} FLAGS ${core_shim_fw_flags}
            PROGRAMS ${core_shim_fw_programs} DEPENDS ${core_shim_fw_src}/board.h)
add_custom_target(core_shim_firmware ALL DEPENDS ${core_shim_fw_elves})

add_executable(core_shim_test_program ${CMAKE_SOURCE_DIR}/frontend/main.cpp core_shim_program/platform.cpp
               core_shim_board.cpp)
target_include_directories(core_shim_test_program PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(core_shim_test_program PRIVATE frontend platform)
set_target_properties(core_shim_test_program PROPERTIES ENABLE_EXPORTS ON)

if(TARGET platform_tests)
  target_link_libraries(platform_tests PRIVATE krunmodel veyrakrunmodel plugins)
  add_dependencies(platform_tests veyrakrunmodel core_shim_firmware core_shim_test_program ${core_shim_fixtures})
  target_compile_definitions(platform_tests PRIVATE
    CORE_SHIM_FIRMWARE_DIR="${core_shim_fw_out}"
    CORE_SHIM_PROGRAM="$<TARGET_FILE:core_shim_test_program>")
endif()
