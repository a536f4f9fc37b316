# Each folder of the code is one target, and a target can include only the
# headers of the folders it links: a wrong include fails the build.
#
# No target has the repository root on its include path. A target's headers
# are reached through "views" in the build tree: folders of links to the
# headers, under the same paths as in the source tree, so an include reads
# "platform/url/url.h" everywhere. The public view goes to whatever links the
# target (PUBLIC: its own code and its dependents), the private view to the
# target alone. Headers are linked one by one, not as a folder, so a folder's
# view never shows the folders nested in it (platform/webview/gtk stays out
# of platform/webview's).
#
#   lumvane_headers(<target> [PUBLIC <header>...] [PRIVATE <header>...])
#
# The headers are named relative to the current source folder. Each
# configure run makes the views afresh, so a header taken off a list is gone
# from the view too.
function(lumvane_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lumvane_headers(${target}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(views "${PROJECT_BINARY_DIR}/include/${target}")
  file(REMOVE_RECURSE "${views}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" AND arg_PRIVATE)
    message(FATAL_ERROR "lumvane_headers(${target}): a header-only target has no private headers")
  endif()
  foreach(scope PUBLIC PRIVATE)
    if(NOT arg_${scope})
      continue()
    endif()
    string(TOLOWER "${scope}" name)
    set(view "${views}/${name}")
    foreach(header IN LISTS arg_${scope})
      set(source "${CMAKE_CURRENT_SOURCE_DIR}/${header}")
      if(NOT EXISTS "${source}")
        message(FATAL_ERROR "lumvane_headers(${target}): ${folder}/${header} does not exist")
      endif()
      get_filename_component(parent "${view}/${folder}/${header}" DIRECTORY)
      file(MAKE_DIRECTORY "${parent}")
      file(CREATE_LINK "${source}" "${view}/${folder}/${header}" SYMBOLIC)
    endforeach()
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE "${view}")
    else()
      list(TRANSFORM arg_${scope} PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE sources)
      target_sources(${target} PRIVATE ${sources})
      if(scope STREQUAL "PUBLIC" AND NOT type STREQUAL "EXECUTABLE")
        target_include_directories(${target} PUBLIC "${view}")
      else()
        target_include_directories(${target} PRIVATE "${view}")
      endif()
    endif()
  endforeach()
endfunction()
