# The installed package. Users link two targets and name nothing else:
#   communicate::communicate  the layer, the master's side and subfort for
#                             C++ and C (with the record layer, PVM and the
#                             C++ runtime)
#   communicate::fortran      the Fortran modules communicate (the layer),
#                             communicate_master (the master's calls) and
#                             timing_driver (subfort)
# The same comes through pkg-config as communicate and communicate-fortran.
# The targets carry these names in the tree too (ALIAS targets): the parts
# are communicate::records, communicate::layer (what workers link),
# communicate::master (the master's calls, settings, journal, time limit,
# progress display and the master object; docs/master.md),
# communicate::driver (subfort), communicate::layer_fortran,
# communicate::master_fortran and communicate::driver_fortran.
include(CMakePackageConfigHelpers)

set(package_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/communicate)
set(package_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/plasma)

# C and Fortran programs are linked by their own compiler driver, which does
# not add the C++ runtime: the libraries it adds to a C link are named here.
set(package_cxx_runtime ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM package_cxx_runtime ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_DUPLICATES package_cxx_runtime)

add_library(communicate_package INTERFACE)
add_library(communicate::communicate ALIAS communicate_package)
set_target_properties(communicate_package PROPERTIES EXPORT_NAME communicate)
target_link_libraries(communicate_package INTERFACE
  communicate::driver communicate::master communicate::layer communicate::records
  ${package_cxx_runtime})
# Libraries built with sanitizers need their run-time libraries at every link.
if(SANITIZE)
  target_link_options(communicate_package INTERFACE -fsanitize=address,undefined)
endif()
add_library(communicate_fortran_package INTERFACE)
add_library(communicate::fortran ALIAS communicate_fortran_package)
set_target_properties(communicate_fortran_package PROPERTIES EXPORT_NAME fortran)
target_link_libraries(communicate_fortran_package INTERFACE
  communicate::driver_fortran communicate::master_fortran communicate::layer_fortran
  communicate::communicate)

# What the package holds, built by the target plasma_package: after
# cmake --build <build folder> --target plasma_package (./run builds it) the
# build folder is a whole package, as the README tells users.
set(package_programs timing_driver kelp plasma_journal plasma_master_watch)
set(package_libraries communicate_package timing_driver_lib communicate_master communicate records
    communicate_fortran communicate_master_fortran timing_driver_fortran
    communicate_fortran_package)
add_custom_target(plasma_package)
add_dependencies(plasma_package ${package_programs} ${package_libraries})
# The Python module and the scripts over it, installed by their folders.
foreach(target plasma_python plasma_picture plasma_search)
  if(TARGET ${target})
    add_dependencies(plasma_package ${target})
  endif()
endforeach()

install(TARGETS ${package_programs}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A search as a SLURM batch job: PVM on the allocation's nodes (README).
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/pvm-slurm ${PROJECT_SOURCE_DIR}/scripts/pvm-slurm-rsh
        DESTINATION ${CMAKE_INSTALL_BINDIR})
# The headers installed are those listed on each target (its FILE_SET HEADERS).
install(TARGETS ${package_libraries}
        EXPORT communicate-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${package_include_dir})
install(FILES ${PROJECT_BINARY_DIR}/communicate/fortran_modules/communicate.mod
              ${PROJECT_BINARY_DIR}/communicate/fortran_modules/communicate_master.mod
              ${PROJECT_BINARY_DIR}/timing_driver/fortran_modules/timing_driver.mod
        DESTINATION ${package_include_dir}/fortran)

install(EXPORT communicate-targets NAMESPACE communicate::
        DESTINATION ${package_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/communicate-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/package/communicate-config.cmake
  INSTALL_DESTINATION ${package_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/communicate-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/communicate-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/communicate-config-version.cmake
        DESTINATION ${package_cmake_dir})

# The same package in the build folder, for a worker project that builds
# against a build without installing it (communicate_DIR or
# CMAKE_PREFIX_PATH set to the build folder). Its targets point into the
# source and build trees; CMAKE_PREFIX_PATH finds it through
# lib/cmake/communicate, which forwards to the build folder's own.
export(EXPORT communicate-targets NAMESPACE communicate::
       FILE ${PROJECT_BINARY_DIR}/communicate-targets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/communicate-config.cmake.in
  ${PROJECT_BINARY_DIR}/communicate-config.cmake
  INSTALL_DESTINATION ${PROJECT_BINARY_DIR} INSTALL_PREFIX ${PROJECT_BINARY_DIR})
file(WRITE ${PROJECT_BINARY_DIR}/${package_cmake_dir}/communicate-config.cmake
  "include(\"${PROJECT_BINARY_DIR}/communicate-config.cmake\")\n")
file(COPY ${PROJECT_BINARY_DIR}/communicate-config-version.cmake
     DESTINATION ${PROJECT_BINARY_DIR}/${package_cmake_dir})

# pkg-config: paths relative to the .pc file, so that the prefix can move.
# PVM's folders are named only when the compiler does not search them anyway.
set(pc_pvm_cflags "")
get_filename_component(pc_pvm_libdir ${PVM_LIBRARY} DIRECTORY)
if(NOT PVM_INCLUDE_DIR IN_LIST CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES)
  set(pc_pvm_cflags "-I${PVM_INCLUDE_DIR}")
endif()
set(pc_pvm_libs "-lpvm3")
if(NOT pc_pvm_libdir IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
  set(pc_pvm_libs "-L${pc_pvm_libdir} -lpvm3")
endif()
list(TRANSFORM package_cxx_runtime PREPEND -l OUTPUT_VARIABLE pc_runtime)
list(JOIN pc_runtime " " pc_runtime)
set(pc_sanitize "")
if(SANITIZE)
  set(pc_sanitize "-fsanitize=address,undefined")
endif()
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
foreach(pc communicate communicate-fortran)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
