# The installed package. Users link two targets and name nothing else:
#   communicate::communicate  the layer and subfort for C++ and C (with the
#                             record layer, PVM and the C++ runtime)
#   communicate::fortran      the Fortran modules communicate (the layer) and
#                             timing_driver (subfort)
# The same comes through pkg-config as communicate and communicate-fortran.
include(CMakePackageConfigHelpers)

set(package_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/communicate)
set(package_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/plasma)

# The installed library files carry the package's name.
set_target_properties(records PROPERTIES OUTPUT_NAME communicate_records EXPORT_NAME records)
set_target_properties(communicate PROPERTIES EXPORT_NAME layer)
set_target_properties(timing_driver_lib PROPERTIES
  OUTPUT_NAME communicate_driver EXPORT_NAME driver)
set_target_properties(communicate_fortran PROPERTIES EXPORT_NAME layer_fortran)
set_target_properties(timing_driver_fortran PROPERTIES
  OUTPUT_NAME communicate_driver_fortran EXPORT_NAME driver_fortran)
# The headers need C++20 (spans, source locations).
target_compile_features(communicate PUBLIC cxx_std_20)

# C and Fortran programs are linked by their own compiler driver, which does
# not add the C++ runtime: the libraries it adds to a C link are named here.
set(package_cxx_runtime ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM package_cxx_runtime ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_DUPLICATES package_cxx_runtime)

add_library(communicate_package INTERFACE)
set_target_properties(communicate_package PROPERTIES EXPORT_NAME communicate)
target_link_libraries(communicate_package INTERFACE
  timing_driver_lib communicate records "$<INSTALL_INTERFACE:${package_cxx_runtime}>")
# Libraries built with sanitizers need their run-time libraries at every link.
if(SANITIZE)
  target_link_options(communicate_package INTERFACE
    $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
endif()
add_library(communicate_fortran_package INTERFACE)
set_target_properties(communicate_fortran_package PROPERTIES EXPORT_NAME fortran)
target_link_libraries(communicate_fortran_package INTERFACE
  timing_driver_fortran communicate_fortran communicate_package)

install(TARGETS timing_driver kelp plasma_journal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS communicate_package timing_driver_lib communicate records communicate_fortran
                timing_driver_fortran communicate_fortran_package
        EXPORT communicate-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/communicate/communicate.h
              ${PROJECT_SOURCE_DIR}/communicate/communicate_c.h
        DESTINATION ${package_include_dir}/communicate)
install(FILES ${PROJECT_SOURCE_DIR}/records/fixed.h ${PROJECT_SOURCE_DIR}/records/records.h
        DESTINATION ${package_include_dir}/records)
install(FILES ${PROJECT_SOURCE_DIR}/timing_driver/timing_driver.h
              ${PROJECT_SOURCE_DIR}/timing_driver/timing_driver_c.h
        DESTINATION ${package_include_dir}/timing_driver)
install(FILES ${PROJECT_BINARY_DIR}/communicate/fortran_modules/communicate.mod
              ${PROJECT_BINARY_DIR}/timing_driver/fortran_modules/timing_driver.mod
        DESTINATION ${package_include_dir}/fortran)

install(EXPORT communicate-targets NAMESPACE communicate::
        DESTINATION ${package_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/communicate-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/communicate-config.cmake
  INSTALL_DESTINATION ${package_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/communicate-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/communicate-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/communicate-config-version.cmake
        DESTINATION ${package_cmake_dir})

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
