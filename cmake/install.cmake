# Installed layout, the habits of a host developer building against the module:
#   bin/vornhost
#   share/man/man1/vornhost.1           man vornhost
#   lib/libvorncore.so                  the stand-in core library hosts link against
#   lib/vorndif/libvorndif.so           the module: a plug-in, loaded with dlopen, never linked
#   include/vorndif/vorndif.h           the filter interface and factory
#   include/vorndif/vorncore.h          MMalloc, MRealloc, MFree
#   lib/cmake/vorndif/                  find_package(vorndif)
#   lib/pkgconfig/vorndif.pc            pkg-config vorndif
# (lib is whatever GNUInstallDirs says, lib/<multiarch> for the prefix /usr on Debian.)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORNDIF_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/vorndif)
set(VORNDIF_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorndif)

# Relative run paths keep the installed tree relocatable: copy the prefix anywhere and it works.
file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH bin_to_module /${CMAKE_INSTALL_BINDIR} /${VORNDIF_MODULE_DIR}/libvorndif.so)
set_target_properties(vornhost PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
# Where an installed vornhost finds the module when --module is not given, relative to itself
# (the lookup lives in vornhost_core).
target_compile_definitions(vornhost_core PRIVATE VORNHOST_INSTALLED_MODULE="${bin_to_module}")
set_target_properties(vorndif PROPERTIES INSTALL_RPATH "$ORIGIN/.." EXPORT_NAME module)

# For hosts that bring their own allocator and need only the declarations. Its include
# directory, like that of vorncore, is the INCLUDES DESTINATION below.
add_library(vorndif_headers INTERFACE)
set_target_properties(vorndif_headers PROPERTIES EXPORT_NAME headers)

install(TARGETS vornhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/vornhost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(TARGETS vorncore vorndif_headers EXPORT vorndifTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vorndif EXPORT vorndifTargets LIBRARY DESTINATION ${VORNDIF_MODULE_DIR})
# The public headers, as they stand in include/vorndif/.
install(DIRECTORY include/vorndif DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT vorndifTargets NAMESPACE vorndif:: DESTINATION ${VORNDIF_CONFIG_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vorndifConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES cmake/vorndifConfig.cmake ${PROJECT_BINARY_DIR}/vorndifConfigVersion.cmake
        DESTINATION ${VORNDIF_CONFIG_DIR})

# The prefix is known only when installing (cmake --install --prefix), so the pkg-config file is
# written then; it holds the prefix the files are meant to live under, DESTDIR left out.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
  set(includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(version \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/vorndif.pc.in\"
                 \"${PROJECT_BINARY_DIR}/pkgconfig/vorndif.pc\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/vorndif.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(VORNDIF_TESTS)
  # The example host is built with what the project is built with, sanitizers included, since
  # a sanitized module only loads into a sanitized process.
  get_directory_property(compile_options COMPILE_OPTIONS)
  get_directory_property(link_options LINK_OPTIONS)
  string(JOIN " " compile_options ${compile_options})
  string(JOIN " " link_options ${link_options})
  add_test(NAME package.install_and_build_host
           COMMAND ${CMAKE_COMMAND}
                   -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DWORK_DIR=${PROJECT_BINARY_DIR}/package-test
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                   -DGENERATOR=${CMAKE_GENERATOR}
                   -DCXX=${CMAKE_CXX_COMPILER}
                   -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
                   "-DCXX_FLAGS=${compile_options}"
                   "-DLINK_FLAGS=${link_options}"
                   "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   "-DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}"
                   # Set by python/ where the package is built.
                   "-DPYTHON=$<$<TARGET_EXISTS:vorndif_python>:$<TARGET_PROPERTY:vorndif_python,VORNDIF_INTERPRETER>>"
                   "-DPYTHON_DIR=$<$<TARGET_EXISTS:vorndif_python>:$<TARGET_PROPERTY:vorndif_python,VORNDIF_INSTALL_DIR>>"
                   -P ${PROJECT_SOURCE_DIR}/tests/package/install_and_build_host.cmake)
  set_tests_properties(package.install_and_build_host PROPERTIES TIMEOUT 120)
endif()
