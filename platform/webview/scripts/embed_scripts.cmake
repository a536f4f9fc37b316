# cmake -DOUTPUT=<header> -DNAMES=<a;b> -DDIR=<dir> -P embed_scripts.cmake
# Writes one string_view constant per script, named kScript_<name>.
set(delimiter "js_embed_")
set(text "// Generated from platform/webview/scripts/*.js; do not edit.\n#pragma once\n\n#include <string_view>\n\nnamespace webview::scripts {\n")
foreach(name ${NAMES})
  file(READ ${DIR}/${name}.js body)
  string(FIND "${body}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name}.js contains the raw-string delimiter")
  endif()
  string(APPEND text "\ninline constexpr std::string_view kScript_${name} = R\"${delimiter}(${body})${delimiter}\";\n")
endforeach()
string(APPEND text "\n}  // namespace webview::scripts\n")
file(WRITE ${OUTPUT} "${text}")
