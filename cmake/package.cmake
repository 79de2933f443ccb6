# Where `cmake --install` puts the program and its documents, and the Debian package that
# scripts/package-deb.sh makes from the release build with CPack.
include(GNUInstallDirs)
# Folders 0755 whatever the umask, as Debian expects.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The front end starts the bridge; people never run it themselves. Such helper programs live
# under libexec, in a folder of the package's own, and stay off everyone's PATH.
install(TARGETS solvarine-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/solvarine-bridge)

set(docdir ${CMAKE_INSTALL_DATADIR}/doc/solvarine-bridge)
install(FILES README.md DESTINATION ${docdir})
# The protocol's documents, whatever docs/ holds when the build is configured.
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/docs)
  install(DIRECTORY docs/ DESTINATION ${docdir})
endif()

# The copyright file names everything compiled into the program; the self-contained build links
# more libraries in, and its copy says so.
set(copyright ${PROJECT_BINARY_DIR}/copyright)
file(READ ${PROJECT_SOURCE_DIR}/packaging/copyright text)
if(SOLVARINE_DIST)
  file(READ ${PROJECT_SOURCE_DIR}/packaging/copyright.dist more)
  string(APPEND text "${more}")
endif()
file(WRITE ${copyright} "${text}")
install(FILES ${copyright} DESTINATION ${docdir})

# Debian wants the changelog compressed, and its newest entry must be this version.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${changelog} ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/packaging/copyright.dist)
file(STRINGS ${changelog} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^solvarine-bridge \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not version ${PROJECT_VERSION}")
endif()
execute_process(COMMAND gzip -9 --no-name --stdout ${changelog}
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${docdir})

set(SOLVARINE_DEB_MAINTAINER "Solvarine maintainers <maintainers@solvarine.app>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME solvarine-bridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SOLVARINE_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "back end of the Solvarine market-rates widget
The Solvarine desktop widget starts this program as a child process and talks
to it in JSON lines over standard input and output. It keeps live quotes from
the market-data service, converts amounts, builds Jalali calendar months,
computes prayer times and delivers reminders at Tehran time.")
# Depends comes from the binary itself, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
