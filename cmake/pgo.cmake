# Profile-guided optimisation of the program (KVR_PGO; which presets use
# it: docs/packaging.md). The record path is a long chain of tests whose outcomes hardly
# vary from record to record (which kind of record, whether a field is a
# plain number, whether a value was written lately); counted branches let
# the compiler lay the common outcome out straight and keep the rare ones
# out of the way.
#
# The build makes the program twice. First an instrumented build of the
# same sources with the same options (pgo/build inside the build
# directory), which filters a generated drawing on the sequential path and
# on the work's own stretches, in both arithmetics, and leaves its counts in
# pgo/profile. Every object of the program is then compiled against those
# counts. Any change to the program's sources makes both again.
#
# The training runs are the same calls on the same bytes every time, in an
# empty environment, so the counts, and with them the program, depend on
# the sources alone (scripts/reproducible). Two kinds of count would not:
# the writer thread's, whose waits count differently from run to run, so
# the training leaves that path out; and the value profiles
# (-fprofile-values, on by default), which record the addresses that the
# copies are given, stack addresses among them, and so change with every
# run's stack; both builds leave them out (-fno-profile-values). Code that
# the training never ran is compiled as it is without a profile
# (-fprofile-partial-training), not for size.
#
# It changes no result: the counts steer the layout, the inlining and the
# unrolling, and the options that keep the arithmetic exact hold as before.
# Only g++ on a native Linux build: a cross build cannot run its training,
# and clang++ keeps its profiles in a format of its own.
option(KVR_PGO "Profile-guided optimisation of the program in a Release build (g++, native Linux)" OFF)
# Set in the instrumented build only: where its counts go.
set(KVR_PGO_TRAINING "" CACHE PATH "The instrumented build of the profile-guided optimisation: its profile directory")
mark_as_advanced(KVR_PGO_TRAINING)

# The program's own code, in the shipped program and in the one the tests
# and bench/run's forced paths run.
set(kvr_pgo_targets kvr_platform kvr_runtime kvr_numbers kvr_exchange kvr_driver kvr_test_hooks kvrfilter kvrfilter_test)
set(kvr_pgo_drawing_records 100000)

# kvr_pgo_why_not(<var>): empty when this build can use the optimisation,
# else the reason it cannot.
function(kvr_pgo_why_not var)
  set(why "")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(why "not g++")
  elseif(CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(why "not a native Linux build")
  elseif(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    set(why "not a Release build")
  elseif(KVR_SANITIZE OR KVR_SANITIZE_THREAD OR KVR_FUZZ OR KVR_FAULT_INJECTION)
    set(why "a sanitizer, fuzzing or fault-injection build")
  endif()
  set(${var} "${why}" PARENT_SCOPE)
endfunction()

# kvr_pgo_object_depends(<target> <file>): every object of the target is
# compiled again when the file changes.
function(kvr_pgo_object_depends target file)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS "${file}")
  endforeach()
endfunction()

# The instrumented build: counts into KVR_PGO_TRAINING, and the drawing
# generator of bench/ for its training runs.
function(kvr_pgo_instrument)
  foreach(target IN LISTS kvr_pgo_targets)
    target_compile_options(${target} PRIVATE -fprofile-generate=${KVR_PGO_TRAINING}
                           -fprofile-prefix-path=${CMAKE_BINARY_DIR} -fprofile-update=atomic -fno-profile-values)
  endforeach()
  target_link_options(kvrfilter_test PRIVATE -fprofile-generate=${KVR_PGO_TRAINING} -Wl,--wrap=_exit)
  target_sources(kvrfilter_test PRIVATE ${PROJECT_SOURCE_DIR}/cmake/profile_dump.cpp)
  add_executable(kvr_pgo_drawing ${PROJECT_SOURCE_DIR}/bench/gen_drawing.cpp)
endfunction()

# The optimised build: the instrumented one made and run first, at build
# time, and every object of the program compiled against its counts.
function(kvr_pgo_use)
  set(pgo_dir ${CMAKE_BINARY_DIR}/pgo)
  set(profile_dir ${pgo_dir}/profile)
  set(stamp ${pgo_dir}/profile.stamp)
  file(GLOB_RECURSE program_sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/runtime/*.cpp ${PROJECT_SOURCE_DIR}/runtime/*.h
       ${PROJECT_SOURCE_DIR}/numbers/*.cpp ${PROJECT_SOURCE_DIR}/numbers/*.h
       ${PROJECT_SOURCE_DIR}/exchange/*.cpp ${PROJECT_SOURCE_DIR}/exchange/*.h
       ${PROJECT_SOURCE_DIR}/driver/*.cpp ${PROJECT_SOURCE_DIR}/driver/*.h
       ${PROJECT_SOURCE_DIR}/runtime/CMakeLists.txt ${PROJECT_SOURCE_DIR}/numbers/CMakeLists.txt
       ${PROJECT_SOURCE_DIR}/exchange/CMakeLists.txt ${PROJECT_SOURCE_DIR}/driver/CMakeLists.txt)
  find_program(KVR_ENV env REQUIRED)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${pgo_dir}/build -DPROFILE_DIR=${profile_dir}
            -DGENERATOR=${CMAKE_GENERATOR} -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
            -DCXX_COMPILER=${CMAKE_CXX_COMPILER} -DCXX_FLAGS=${CMAKE_CXX_FLAGS}
            -DCXX_FLAGS_RELEASE=${CMAKE_CXX_FLAGS_RELEASE} -DEXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}
            -DLTO=${KVR_LTO} -DRECORDS=${kvr_pgo_drawing_records} -DENV=${KVR_ENV}
            -P ${PROJECT_SOURCE_DIR}/cmake/pgo-train.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${program_sources} ${PROJECT_SOURCE_DIR}/CMakeLists.txt ${PROJECT_SOURCE_DIR}/cmake/pgo.cmake
            ${PROJECT_SOURCE_DIR}/cmake/pgo-train.cmake ${PROJECT_SOURCE_DIR}/cmake/profile_dump.cpp
            ${PROJECT_SOURCE_DIR}/bench/gen_drawing.cpp
    COMMENT "Profile-guided optimisation: the instrumented build and its training runs"
    VERBATIM)
  add_custom_target(kvr_pgo_profile DEPENDS ${stamp})
  foreach(target IN LISTS kvr_pgo_targets)
    target_compile_options(${target} PRIVATE -fprofile-use=${profile_dir} -fprofile-prefix-path=${CMAKE_BINARY_DIR}
                           -fprofile-partial-training -fno-profile-values -Wno-missing-profile)
    add_dependencies(${target} kvr_pgo_profile)
    kvr_pgo_object_depends(${target} ${stamp})
  endforeach()
  # The link's own optimisation (KVR_LTO) reads the same options.
  foreach(target kvrfilter kvrfilter_test)
    target_link_options(${target} PRIVATE -fprofile-use=${profile_dir} -fprofile-partial-training -Wno-missing-profile)
  endforeach()
  # g++ 12, linking the platform's tests against the profiled text file,
  # takes the block's first copy in WriteTextAndLineEndAcross
  # (runtime/text_file.cpp) for one that can start at the buffer's end and
  # still copy 16 bytes: it loses that the copy's length is the room left,
  # 0 there (a false -Wstringop-overflow of the clone it makes for those
  # tests). The programs' links, the same code, see no such copy; only
  # that test program is spared the warning.
  if(TARGET platform_tests)
    target_link_options(platform_tests PRIVATE -Wno-stringop-overflow)
  endif()
endfunction()

# kvr_pgo(): after every target of the program is defined.
function(kvr_pgo)
  if(KVR_PGO_TRAINING)
    kvr_pgo_instrument()
  elseif(KVR_PGO)
    kvr_pgo_why_not(why)
    if(why)
      message(STATUS "Profile-guided optimisation left out: ${why}")
    else()
      kvr_pgo_use()
    endif()
  endif()
endfunction()
