# Read by cpack as it runs (CPACK_PROJECT_CONFIG_FILE): the packages name whoever builds them as
# their maintainer, as Debian's own tools do: SORVENDA_PACKAGE_CONTACT when the build was
# configured with it, else DEBFULLNAME and DEBEMAIL from cpack's environment (DEBEMAIL may hold
# "Name <address>" alone).
if(CPACK_SORVENDA_CONTACT)
    set(contact "${CPACK_SORVENDA_CONTACT}")
elseif("$ENV{DEBEMAIL}" MATCHES "<.+>")
    set(contact "$ENV{DEBEMAIL}")
elseif(NOT "$ENV{DEBEMAIL}" STREQUAL "")
    set(name "$ENV{DEBFULLNAME}")
    if(name STREQUAL "")
        set(name "the Sorvenda developers")
    endif()
    set(contact "${name} <$ENV{DEBEMAIL}>")
else()
    # A local account is no address anyone can write to, and lintian says so.
    execute_process(COMMAND id -un OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
    cmake_host_system_information(RESULT host QUERY HOSTNAME)
    set(contact "the Sorvenda developers <${user}@${host}>")
    message(WARNING "No maintainer named: the packages name ${contact}. Run cpack with "
                    "DEBFULLNAME and DEBEMAIL set to yours.")
endif()
set(CPACK_PACKAGE_CONTACT "${contact}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${contact}")
