# Helpers shared by every folder's CMakeLists.txt.

# One static library per folder, made of every .cpp in it. DEPS are the project libraries of
# the layers below that it uses (see the layer table in tests/layers/layers.txt); LIBS the
# outside libraries its sources call, PUBLIC_LIBS those its headers expose. There is no link
# group: a library that calls a layer above it does not link.
# An optional EXCLUDE regular expression leaves sources out (a program's own main.cpp).
function(meridoka_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS;LIBS;PUBLIC_LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(ARG_EXCLUDE)
    list(FILTER _src EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT _src)
    set(_src "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC_LIBS} Threads::Threads PRIVATE ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY MERIDOKA_LIBS ${name})
endfunction()

# Tcl/Tk for the desktop folders.
add_library(meridoka_tk INTERFACE)
target_link_libraries(meridoka_tk INTERFACE ${TCL_LIBRARY} ${TK_LIBRARY})
target_include_directories(meridoka_tk INTERFACE ${TCL_INCLUDE_PATH} ${TK_INCLUDE_PATH})

# The link check of the layers: each library, linked whole into an empty program with only the
# libraries it names, must link. A call into a layer above (a back-edge) leaves a symbol
# undefined and fails the build. Call after every library is defined.
function(meridoka_link_checks)
  get_property(_libs GLOBAL PROPERTY MERIDOKA_LIBS)
  foreach(_lib ${_libs})
    add_executable(link_alone_${_lib} "${PROJECT_SOURCE_DIR}/cmake/link_alone_main.cpp")
    target_link_libraries(link_alone_${_lib} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${_lib}>")
    set_target_properties(link_alone_${_lib} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/link_alone")
  endforeach()
endfunction()

# The outside libraries the backend never links: each library of the backend's folders and the
# platform core it links is walked through its whole link closure (its own libraries and those of
# every library below it), and one that reaches a refused library stops the configuration,
# naming the way it is reached. Call after every library is defined.
function(meridoka_refuse_links)
  cmake_parse_arguments(ARG "" "" "REFUSE" ${ARGN})
  get_property(_libs GLOBAL PROPERTY MERIDOKA_LIBS)
  foreach(_lib ${_libs})
    get_target_property(_dir ${_lib} SOURCE_DIR)
    file(RELATIVE_PATH _folder "${PROJECT_SOURCE_DIR}" "${_dir}")
    if(NOT _folder MATCHES "^backend/" AND NOT _folder STREQUAL "platform")
      continue()
    endif()
    get_target_property(_direct ${_lib} LINK_LIBRARIES)
    set(_todo "")
    foreach(_d ${_direct})
      list(APPEND _todo "${_lib} -> ${_d}")
    endforeach()
    set(_seen "")
    while(_todo)
      list(POP_FRONT _todo _way)
      string(REGEX REPLACE "^.* -> " "" _t "${_way}")
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _t "${_t}")
      if(_t IN_LIST ARG_REFUSE)
        message(FATAL_ERROR "${_folder} links ${_t}, which the backend never links: ${_way}")
      endif()
      if(NOT TARGET "${_t}" OR _t IN_LIST _seen)
        continue()
      endif()
      list(APPEND _seen "${_t}")
      get_target_property(_next ${_t} INTERFACE_LINK_LIBRARIES)
      if(_next)
        foreach(_n ${_next})
          list(APPEND _todo "${_way} -> ${_n}")
        endforeach()
      endif()
    endwhile()
  endforeach()
endfunction()
