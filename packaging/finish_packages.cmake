# Run by cpack on the staged files of every package before it packs them (CPACK_PRE_BUILD_SCRIPTS),
# to do what Debian's helpers do for Debian's own packages: manual pages compressed with gzip -9n
# (no name, no time stamp), binaries and archives without the .comment and .note sections
# (dh_strip's options), and the changelog, naming the maintainer of this cpack run, compressed
# the same way beside each package's copyright file.
file(GLOB_RECURSE files "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file ${files})
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    if(file MATCHES "/share/man/([a-z_A-Z.@]+/)?man[0-9][^/]*/[^/]+\\.[0-9][^/.]*$")
        execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "gzip -9n ${file} failed")
        endif()
        continue()
    endif()
    file(READ "${file}" magic LIMIT 8 HEX)
    if(magic MATCHES "^7f454c46") # ELF
        set(options --remove-section=.comment --remove-section=.note)
        if(file MATCHES "\\.so(\\.[0-9.]+)?$")
            list(APPEND options --strip-unneeded)
        endif()
    elseif(magic STREQUAL "213c617263683e0a") # "!<arch>\n", a static library
        set(options --strip-debug --remove-section=.comment --remove-section=.note
                    --enable-deterministic-archives)
    else()
        continue()
    endif()
    execute_process(COMMAND "${CPACK_SORVENDA_STRIP}" ${options} "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${CPACK_SORVENDA_STRIP} ${options} ${file} failed")
    endif()
endforeach()

file(GLOB copyrights "${CPACK_TEMPORARY_DIRECTORY}/*/usr/share/doc/*/copyright")
foreach(copyright ${copyrights})
    get_filename_component(folder "${copyright}" DIRECTORY)
    configure_file("${CPACK_SORVENDA_CHANGELOG}" "${folder}/changelog" @ONLY)
    execute_process(COMMAND gzip -9nf "${folder}/changelog" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip -9n ${folder}/changelog failed")
    endif()
endforeach()
