# devlift_add_version_block(<target>)
# Appends the version block (FileVersion, LegalCopyright) to the linked
# executable, so the program reads its version from its own file.
function(devlift_add_version_block target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND devlift-verblock --write "$<TARGET_FILE:${target}>"
            --file-version "${PROJECT_VERSION}"
            --copyright "${DEVLIFT_COPYRIGHT}"
    VERBATIM)
  add_dependencies(${target} devlift-verblock)
endfunction()
