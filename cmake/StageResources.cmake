# Copies the recorder's resources into the build tree's share/orvalen, as an install would lay them
# out; the Python tests of the bridge script stay behind. MANIFEST, when it names a file, replaces
# the shipped placeholder schema.json. LIBRARIES (a list) are built libraries that ship beside the
# bridge script; each that exists is copied in.
file(REMOVE_RECURSE "${DESTINATION}")
file(MAKE_DIRECTORY "${DESTINATION}")
if(IS_DIRECTORY "${SOURCE}")
    file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}" PATTERN Tests EXCLUDE PATTERN __pycache__ EXCLUDE)
endif()
if(MANIFEST AND EXISTS "${MANIFEST}")
    file(COPY_FILE "${MANIFEST}" "${DESTINATION}/schema.json")
endif()
foreach(library IN LISTS LIBRARIES)
    if(EXISTS "${library}")
        file(COPY "${library}" DESTINATION "${DESTINATION}")
    endif()
endforeach()
