# Build helpers shared by every folder.

# vp_library(<name> [DEPS lib...] [PRIVATE_DEPS lib...] [EXCLUDE regex...])
# Builds lib<name>.so from every .cpp/.S below the calling folder, public include root = repo root.
function(vp_library name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  foreach(x IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${x}")
  endforeach()
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} SHARED ${srcs})
  # Calls between functions of one library stay direct and can be inlined,
  # instead of going through the procedure linkage table.
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY VP_LIBRARIES ${name})
endfunction()

# vp_test(<name> LIBS lib... [SOURCES ...])
# One GoogleTest executable per folder, every .cpp in the calling folder unless SOURCES is given.
function(vp_test name)
  cmake_parse_arguments(A "" "" "LIBS;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES ENVIRONMENT "VP_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# vp_firmware(<out_var> OUTPUT_DIR dir FLAGS flag... PROGRAMS src... [SOURCES src...] [DEPENDS file...])
# Cross-compiles each program, with the shared SOURCES, into <dir>/<name>.elf with the RV32
# toolchain (KRUN_CC); <out_var> receives the list of images for a target to depend on.
function(vp_firmware out_var)
  cmake_parse_arguments(A "" "OUTPUT_DIR" "FLAGS;PROGRAMS;SOURCES;DEPENDS" ${ARGN})
  if(NOT KRUN_CC)
    find_program(KRUN_CC riscv64-unknown-elf-gcc)
  endif()
  if(NOT KRUN_CC)
    message(FATAL_ERROR "riscv64-unknown-elf-gcc is needed for the firmware (scripts/install-deps)")
  endif()
  set(elves)
  foreach(src IN LISTS A_PROGRAMS)
    get_filename_component(n ${src} NAME_WE)
    add_custom_command(
      OUTPUT ${A_OUTPUT_DIR}/${n}.elf
      COMMAND ${CMAKE_COMMAND} -E make_directory ${A_OUTPUT_DIR}
      COMMAND ${KRUN_CC} ${A_FLAGS} -o ${A_OUTPUT_DIR}/${n}.elf ${src} ${A_SOURCES}
      DEPENDS ${src} ${A_SOURCES} ${A_DEPENDS}
      COMMENT "Building firmware ${n}.elf"
      VERBATIM)
    list(APPEND elves ${A_OUTPUT_DIR}/${n}.elf)
  endforeach()
  set(${out_var} ${elves} PARENT_SCOPE)
endfunction()
