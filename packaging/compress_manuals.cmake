# Run by CPack on the staged files before it packs them: every manual page is compressed the way
# Debian compresses them (gzip -9n, best compression, no name and no time stamp inside).
file(GLOB_RECURSE files "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file ${files})
    if(file MATCHES "/share/man/([a-z_A-Z.@]+/)?man[0-9][^/]*/[^/]+\\.[0-9][^/.]*$"
       AND NOT IS_SYMLINK "${file}")
        execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "gzip -9n ${file} failed")
        endif()
    endif()
endforeach()
