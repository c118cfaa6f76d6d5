# What `cmake --install` puts under its prefix and CPack into the Debian package: the command
# with its man page and bash completion, the headers under include/kiv, the static libraries,
# the CMake package (find_package(kiv), targets kiv::vantor and kiv::engine) and kiv.pc.
include(CMakePackageConfigHelpers)

set(KIV_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kiv)

install(TARGETS kiv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES tools/kiv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES tools/kiv-completion.bash RENAME kiv
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Every header of Vantor and the engine (their files without an extension), side by side under
# include/kiv so that their includes of each other ("../Vantor/MString") hold.
install(DIRECTORY Vantor engine DESTINATION ${KIV_INCLUDEDIR} FILES_MATCHING REGEX "/[^/.]+$")
install(TARGETS vantor kivengine EXPORT kivTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT kivTargets NAMESPACE kiv:: DESTINATION ${KIV_CMAKEDIR})

# Versions 0.x are compatible within a minor version only; from 1.0, within a major version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(KIV_COMPATIBILITY SameMinorVersion)
else()
  set(KIV_COMPATIBILITY SameMajorVersion)
endif()
configure_package_config_file(cmake/kivConfig.cmake.in ${PROJECT_BINARY_DIR}/kivConfig.cmake
                              INSTALL_DESTINATION ${KIV_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kivConfigVersion.cmake
                                 COMPATIBILITY ${KIV_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/kivConfig.cmake ${PROJECT_BINARY_DIR}/kivConfigVersion.cmake
        DESTINATION ${KIV_CMAKEDIR})

# kiv.pc finds the prefix from its own place, so that the install can go to any prefix.
file(RELATIVE_PATH KIV_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KIV_PC_PREFIX ${KIV_PC_PREFIX})
set(KIV_PC_CFLAGS "-I\${includedir}")
foreach(definition ${KIV_SIMD_DEFINITIONS})
  string(APPEND KIV_PC_CFLAGS " -D${definition}")
endforeach()
# The static engine needs the JSON and YAML libraries at link time, never their headers.
string(STRIP "-L\${libdir} -lkivengine -lvantor -lsimdjson -lyaml-cpp ${CMAKE_THREAD_LIBS_INIT}"
       KIV_PC_LIBS)
configure_file(cmake/kiv.pc.in ${PROJECT_BINARY_DIR}/kiv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kiv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian package (cpack -G DEB in the build folder). dpkg-shlibdeps (Debian's dpkg-dev)
# declares the libraries the command links as its dependencies, the JSON and YAML libraries
# among them; programs that link the static engine need those libraries' development
# packages too, which the package recommends.
if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kiv)
  set(CPACK_PACKAGE_CONTACT "The kiv developers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "text-template engine: the kiv command and its C++20 library")
  set(CPACK_PACKAGE_DESCRIPTION [[kiv renders templates of plain text with XML-like elements and
$[name] references. The package holds the kiv command with its man page and
bash completion, and the headers, static libraries, CMake package and
pkg-config file for C++20 programs that render templates themselves.]])
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsimdjson-dev, libyaml-cpp-dev")
  include(CPack)
endif()

# The documentation and the editors' syntax files: the language's manual page beside the
# command's (man 7 kiv-language); under share/doc/kiv the README, that page, the change log and
# the examples with their expected outputs; under share/kiv/editors the Vim files and the VS
# Code extension, the Vim files also under share/vim/vimfiles, where Debian's vim reads them.
install(FILES tools/kiv-language.7 DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
install(FILES README.md CHANGELOG.md tools/kiv-language.7 DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY editors/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kiv/editors)
install(DIRECTORY editors/vim/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles)
