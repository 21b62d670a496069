# Simulators as build targets (see sim/README.md). A folder sim/<name>/ holds
# one simulated device; its CMakeLists.txt calls one of these functions.
#
# quem_add_sim_static(<name> [SOURCES files...] [LIBS targets...])
#   A simulator that a test links: static library sim_<name> from the folder's
#   *.cpp / *.c (or SOURCES). Its folder is its include directory; it links the
#   library internals (quem_internal) and LIBS, e.g. sim_serial_peer. Every
#   test program links every static simulator.
#
# quem_add_sim_shared(<name> [SOURCES files...] [LIBS targets...]
#                     [OUTPUT_NAME file-name-without-lib-and-.so])
#   A simulator that the library under test loads with dlopen: shared library
#   lib<OUTPUT_NAME>.so (default libsim_<name>.so) in <build>/sim/. It must not
#   link the library (it would get a second message sink and clock): it sees
#   only the public headers for their types and sim/sim_export.h, and links
#   with --no-undefined, so a call into the library fails at link time. A test
#   drives it through its own exported sim_<name>_* functions. Every test
#   program gets its path as QUEM_SIM_<NAME> and is built after it.

function(quem_add_sim_static name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  _quem_sim_sources(sources "${arg_SOURCES}")
  add_library(sim_${name} STATIC ${sources})
  target_include_directories(sim_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(sim_${name} PUBLIC quem_internal ${arg_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUEM_SIM_STATIC sim_${name})
endfunction()

function(quem_add_sim_shared name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_NAME" "SOURCES;LIBS")
  foreach(lib ${arg_LIBS})
    if(lib MATCHES "^quem_|^Quem::")
      message(FATAL_ERROR "shared simulator ${name} must not link the library under test (${lib})")
    endif()
  endforeach()
  _quem_sim_sources(sources "${arg_SOURCES}")
  add_library(sim_${name} SHARED ${sources})
  target_include_directories(sim_${name} PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/sim ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(sim_${name} PRIVATE ${arg_LIBS} Threads::Threads)
  if(NOT arg_OUTPUT_NAME)
    set(arg_OUTPUT_NAME sim_${name})
  endif()
  set_target_properties(sim_${name} PROPERTIES
    OUTPUT_NAME ${arg_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/sim)
  # clang leaves the sanitizer runtime out of shared libraries, so its symbols
  # are undefined there until the test program loads them.
  if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (QUEM_SANITIZE OR QUEM_TSAN OR QUEM_FUZZ)))
    target_link_options(sim_${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(GLOBAL APPEND PROPERTY QUEM_SIM_SHARED ${name})
endfunction()

# Gives a test program every shared simulator's path (QUEM_SIM_<NAME>) and
# builds the simulators first.
function(quem_use_sims target)
  get_property(shared GLOBAL PROPERTY QUEM_SIM_SHARED)
  foreach(name ${shared})
    string(TOUPPER ${name} upper)
    target_compile_definitions(${target} PRIVATE QUEM_SIM_${upper}="$<TARGET_FILE:sim_${name}>")
    add_dependencies(${target} sim_${name})
  endforeach()
endfunction()

function(_quem_sim_sources out given)
  if(given)
    set(${out} ${given} PARENT_SCOPE)
  else()
    file(GLOB found CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    if(NOT found)
      message(FATAL_ERROR "simulator folder ${CMAKE_CURRENT_SOURCE_DIR} has no sources")
    endif()
    set(${out} ${found} PARENT_SCOPE)
  endif()
endfunction()
