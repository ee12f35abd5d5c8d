# Helpers shared by every folder's CMakeLists.txt.

# One static library per folder, made of every .cpp in it. The libraries of the backend call
# each other both ways (the store asks the phone registry for names, the registry saves through
# the store), so programs link them all in one rescanned group: see meridoka_link_all.
# An optional EXCLUDE regular expression leaves sources out (a program's own main.cpp).
function(meridoka_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(ARG_EXCLUDE)
    list(FILTER _src EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT _src)
    set(_src "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC meridoka_deps)
  set_property(GLOBAL APPEND PROPERTY MERIDOKA_LIBS ${name})
endfunction()

add_library(meridoka_deps INTERFACE)
target_link_libraries(meridoka_deps INTERFACE
  Threads::Threads OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json Boost::headers
  ICU::uc ICU::i18n ICU::data PNG::PNG CURL::libcurl PkgConfig::QRENCODE PkgConfig::LIBZIP
  ${TCL_LIBRARY} ${TK_LIBRARY} dl)
target_include_directories(meridoka_deps INTERFACE ${TCL_INCLUDE_PATH} ${TK_INCLUDE_PATH})
target_compile_definitions(meridoka_deps INTERFACE BOOST_STACKTRACE_USE_ADDR2LINE)

# Links every project library into target, in a group the linker rescans.
function(meridoka_link_all target)
  get_property(_libs GLOBAL PROPERTY MERIDOKA_LIBS)
  string(JOIN "," _joined ${_libs})
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${_joined}>" meridoka_deps)
endfunction()
