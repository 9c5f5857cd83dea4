# Copies the form pictures the user guide shows from the tests' screens folder
# into docs/pictures, so that the guide shows the forms as they are. Fails
# when a picture the guide names was not taken.
# cmake -DGUIDE=docs/user-guide.md -DSCREENS=build/screens -DOUT=docs/pictures -P GuidePictures.cmake
file(READ ${GUIDE} guide)
string(REGEX MATCHALL "pictures/[A-Za-z0-9_.-]+\\.png" names "${guide}")
list(REMOVE_DUPLICATES names)
file(MAKE_DIRECTORY ${OUT})
foreach(name IN LISTS names)
  string(REPLACE "pictures/" "" file "${name}")
  if(NOT EXISTS ${SCREENS}/${file})
    message(FATAL_ERROR "the user guide shows ${file}, which no test pictured in ${SCREENS}")
  endif()
  file(COPY_FILE ${SCREENS}/${file} ${OUT}/${file} ONLY_IF_DIFFERENT)
endforeach()
list(LENGTH names count)
message(STATUS "user guide: ${count} pictures in ${OUT}")
