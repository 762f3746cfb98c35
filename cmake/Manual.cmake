# The manual: Markdown under doc/, rendered by pandoc at build time.
#   doc/manual/*.md  -> bin/help/<page>.html, beside the programs as the desktop
#                       program looks for it; the main window's page is its
#                       help context, 10.html
#   doc/man/*.1.md   -> man/<name>.1.gz, and the same text as
#                       bin/help/<name>.html, the manual's command-line pages
option(DEVLIFT_BUILD_MANUAL "Render the manual and the manual pages with pandoc" ON)
if(NOT DEVLIFT_BUILD_MANUAL)
  return()
endif()

find_program(PANDOC_PROGRAM pandoc)
if(NOT PANDOC_PROGRAM)
  message(FATAL_ERROR "pandoc was not found: it renders the manual and the manual pages from doc/. "
                      "Install it (bash scripts/install-deps.sh does), or configure with "
                      "-DDEVLIFT_BUILD_MANUAL=OFF to build without them.")
endif()
find_program(GZIP_PROGRAM gzip REQUIRED)

set(DEVLIFT_HELP_DIR ${CMAKE_BINARY_DIR}/bin/help)
set(DEVLIFT_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(manual_sources ${CMAKE_SOURCE_DIR}/doc/manual)
set(page_style ${manual_sources}/manual.css)
set(page_navigation ${manual_sources}/navigation.html)
set(html_options --standalone --from markdown --to html5 --css manual.css
                 --include-before-body ${page_navigation} -M lang=en -M "footer=Devlift ${PROJECT_VERSION}")

set(manual_outputs ${DEVLIFT_HELP_DIR}/manual.css)
add_custom_command(OUTPUT ${DEVLIFT_HELP_DIR}/manual.css
  COMMAND ${CMAKE_COMMAND} -E copy ${page_style} ${DEVLIFT_HELP_DIR}/manual.css
  DEPENDS ${page_style} VERBATIM)

# The screenshots the pages show (scripts/screenshots.sh takes them).
file(GLOB manual_images CONFIGURE_DEPENDS ${manual_sources}/images/*.png)
foreach(image ${manual_images})
  get_filename_component(file ${image} NAME)
  add_custom_command(OUTPUT ${DEVLIFT_HELP_DIR}/images/${file}
    COMMAND ${CMAKE_COMMAND} -E copy ${image} ${DEVLIFT_HELP_DIR}/images/${file}
    DEPENDS ${image} VERBATIM)
  list(APPEND manual_outputs ${DEVLIFT_HELP_DIR}/images/${file})
endforeach()

file(GLOB manual_pages CONFIGURE_DEPENDS ${manual_sources}/*.md)
foreach(source ${manual_pages})
  get_filename_component(name ${source} NAME_WE)
  # Help context 10 is the main window's.
  if(name STREQUAL "main-window")
    set(name 10)
  endif()
  set(page ${DEVLIFT_HELP_DIR}/${name}.html)
  add_custom_command(OUTPUT ${page}
    COMMAND ${PANDOC_PROGRAM} ${html_options} -o ${page} ${source}
    DEPENDS ${source} ${page_navigation} VERBATIM)
  list(APPEND manual_outputs ${page})
endforeach()

file(GLOB man_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/man/*.1.md)
set(DEVLIFT_MAN_PAGES)
foreach(source ${man_sources})
  get_filename_component(file ${source} NAME)
  string(REGEX REPLACE "\\.1\\.md$" "" name ${file})
  set(man ${DEVLIFT_MAN_DIR}/${name}.1)
  add_custom_command(OUTPUT ${man}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DEVLIFT_MAN_DIR}
    COMMAND ${PANDOC_PROGRAM} --standalone --from markdown --to man -M "footer=Devlift ${PROJECT_VERSION}"
            -M "date=${DEVLIFT_RELEASE_DATE}" -o ${man} ${source}
    COMMAND ${GZIP_PROGRAM} -9nf ${man}
    DEPENDS ${source} VERBATIM)
  # The same text as a page of the manual, titled for a reader of the manual.
  set(page ${DEVLIFT_HELP_DIR}/${name}.html)
  add_custom_command(OUTPUT ${page}
    COMMAND ${PANDOC_PROGRAM} ${html_options} -M "title=${name}(1): the command line" -o ${page} ${source}
    DEPENDS ${source} ${page_navigation} VERBATIM)
  list(APPEND manual_outputs ${man}.gz ${page})
  list(APPEND DEVLIFT_MAN_PAGES ${man}.gz)
endforeach()

add_custom_target(devlift-manual ALL DEPENDS ${manual_outputs})
