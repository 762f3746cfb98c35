# What `cmake --install` puts under the prefix, and the Debian package CPack
# builds from it (scripts/package.sh). The package holds no FileCopy: the
# package manager replaces the programs it installed.
set(DEVLIFT_APP_ID "example.merolux.Devlift")
set(DEVLIFT_ICON_SIZES 16 22 24 32 48 64 128 256)
set(packaging ${CMAKE_SOURCE_DIR}/packaging)
set(staged ${CMAKE_BINARY_DIR}/packaging)

# Debian's changelog wants the release date as RFC 2822.
execute_process(COMMAND date -u -R -d "${DEVLIFT_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE DEVLIFT_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE date_failed)
if(date_failed)
  message(FATAL_ERROR "DEVLIFT_RELEASE_DATE '${DEVLIFT_RELEASE_DATE}' is no date (YYYY-MM-DD)")
endif()
set(DEVLIFT_DEB_RELEASE 1)
set(DEVLIFT_DEB_VERSION "${PROJECT_VERSION}-${DEVLIFT_DEB_RELEASE}")
configure_file(${packaging}/${DEVLIFT_APP_ID}.metainfo.xml ${staged}/${DEVLIFT_APP_ID}.metainfo.xml @ONLY)
configure_file(${packaging}/changelog.in ${staged}/changelog.Debian @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${staged}/changelog.Debian.gz
  COMMAND ${GZIP_PROGRAM} -9nkf ${staged}/changelog.Debian
  DEPENDS ${staged}/changelog.Debian VERBATIM)

set(icon_outputs)
foreach(size ${DEVLIFT_ICON_SIZES})
  list(APPEND icon_outputs ${staged}/icons/hicolor/${size}x${size}/apps/${DEVLIFT_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${icon_outputs}
  COMMAND devlift-icons ${staged}/icons ${DEVLIFT_APP_ID} ${DEVLIFT_ICON_SIZES}
  DEPENDS devlift-icons VERBATIM)
add_custom_target(devlift-package-files ALL DEPENDS ${icon_outputs} ${staged}/changelog.Debian.gz)

install(TARGETS devlift devlift-cli RUNTIME DESTINATION bin)
install(FILES ${packaging}/${DEVLIFT_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${staged}/${DEVLIFT_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${staged}/icons/hicolor DESTINATION share/icons)
install(FILES ${packaging}/devlift-cli.bash-completion DESTINATION share/bash-completion/completions
        RENAME devlift-cli)
install(DIRECTORY ${DEVLIFT_HELP_DIR}/ DESTINATION share/doc/devlift/html)
install(FILES ${DEVLIFT_MAN_PAGES} DESTINATION share/man/man1)
install(FILES ${packaging}/copyright ${staged}/changelog.Debian.gz DESTINATION share/doc/devlift)
install(FILES ${packaging}/lintian-overrides DESTINATION share/lintian/overrides RENAME devlift)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME devlift)
set(CPACK_PACKAGE_VENDOR "Merolux GmbH")
set(CPACK_PACKAGE_CONTACT "Merolux GmbH <support@merolux.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update the software of Merolux network devices over FTP")
# CPack puts the summary in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Devlift brings the operating system and the application software of a\n"
    "Merolux network device (call recorder, fax or voice server) up to date.\n"
    "It asks the device over FTP what it runs, fetches the matching updates\n"
    "from the Merolux update server or a local folder, uploads them and\n"
    "activates them.\n"
    ".\n"
    "This package holds the desktop program devlift and the command-line\n"
    "program devlift-cli, which also updates a list of devices at once.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DEVLIFT_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.merolux.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
# The programs carry their version block behind the ELF image, which strip
# would cut off: scripts/package.sh links them stripped instead.
set(CPACK_STRIP_FILES OFF)
include(CPack)
