# The training of the profile-guided optimisation (cmake/pgo.cmake), run at
# build time: the instrumented build configured (once) and brought up to
# date, then its runs, whose counts replace the profile in PROFILE_DIR.
#
#   cmake -DSOURCE_DIR= -DBUILD_DIR= -DPROFILE_DIR= -DGENERATOR= -DMAKE_PROGRAM=
#         -DCXX_COMPILER= -DCXX_FLAGS= -DCXX_FLAGS_RELEASE= -DEXE_LINKER_FLAGS=
#         -DLTO= -DRECORDS= -DENV= -P pgo-train.cmake
cmake_minimum_required(VERSION 3.21)

if(NOT EXISTS "${BUILD_DIR}/CMakeCache.txt")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G "${GENERATOR}"
            "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" -DCMAKE_BUILD_TYPE=Release
            "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
            "-DCMAKE_CXX_FLAGS_RELEASE=${CXX_FLAGS_RELEASE}" "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
            "-DKVR_LTO=${LTO}" -DKVR_TESTS=OFF -DKVR_PACKAGE=OFF -DKVR_PGO=OFF
            "-DKVR_PGO_TRAINING=${PROFILE_DIR}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target kvrfilter_test kvr_pgo_drawing
                OUTPUT_VARIABLE build_output ERROR_VARIABLE build_output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The instrumented build failed:\n${build_output}")
endif()

# Counts add up in their files from run to run: each training starts from
# none.
file(REMOVE_RECURSE "${PROFILE_DIR}")
set(scratch "${BUILD_DIR}/training")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}/run")
execute_process(COMMAND "${BUILD_DIR}/kvr_pgo_drawing" ${RECORDS} 1 "${scratch}/drawing.txt"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# training_run(<path> [87=N]): the drawing filtered on that block I/O path,
# in the software arithmetic with 87=N, else the hardware one.
function(training_run path)
  file(REMOVE "${scratch}/run/kvr_temp.txt" "${scratch}/run/kvr_temp.$$$")
  file(COPY_FILE "${scratch}/drawing.txt" "${scratch}/run/kvr_temp.txt")
  execute_process(COMMAND "${ENV}" -i ${ARGN} KVR_BLOCK_IO=${path} "${BUILD_DIR}/driver/kvrfilter_test"
                  WORKING_DIRECTORY "${scratch}/run" INPUT_FILE /dev/null
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The training run on the ${path} path (${ARGN}) ended with ${status}:\n${output}")
  endif()
endfunction()

foreach(path sequential stretches)
  training_run(${path})
  training_run(${path} 87=N)
endforeach()
file(GLOB profiles "${PROFILE_DIR}/*.gcda")
if(NOT profiles)
  message(FATAL_ERROR "The training runs left no profile in ${PROFILE_DIR}")
endif()
file(REMOVE_RECURSE "${scratch}")
