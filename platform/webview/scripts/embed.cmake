# The page scripts are written as .js files and compiled in as string
# constants; editing a script regenerates the header.
set(WEBVIEW_SCRIPT_NAMES bridge dialog fs opener window_state opener_links)
set(WEBVIEW_SCRIPT_FILES)
foreach(name ${WEBVIEW_SCRIPT_NAMES})
  list(APPEND WEBVIEW_SCRIPT_FILES ${CMAKE_CURRENT_LIST_DIR}/${name}.js)
endforeach()
# The header's folder is on platform_webview's private include path only.
set(WEBVIEW_SCRIPTS_HEADER ${CMAKE_CURRENT_BINARY_DIR}/generated/webview_scripts.h)
add_custom_command(
  OUTPUT ${WEBVIEW_SCRIPTS_HEADER}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${WEBVIEW_SCRIPTS_HEADER}
          "-DNAMES=${WEBVIEW_SCRIPT_NAMES}" -DDIR=${CMAKE_CURRENT_LIST_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_scripts.cmake
  DEPENDS ${WEBVIEW_SCRIPT_FILES} ${CMAKE_CURRENT_LIST_DIR}/embed_scripts.cmake
  COMMENT "Embedding the window shell's page scripts"
  VERBATIM)
target_sources(platform_webview PRIVATE ${WEBVIEW_SCRIPTS_HEADER})
target_include_directories(platform_webview PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
