# Writes the iOS phone page: the phone page itself, marked as the iOS client.
file(READ "${SRC}" _page)
string(REPLACE "data-client=\"web\"" "data-client=\"ios\"" _ios "${_page}")
if(_ios STREQUAL _page)
  message(FATAL_ERROR "the phone page has no data-client=\"web\" marker")
endif()
file(WRITE "${DST}" "${_ios}")
