# cmake -DROOT=<source tree> -P paths.cmake
# The include views decide what a target reaches only for includes named from
# the repository root: a quoted include is looked up first beside the file
# that makes it, so "gtk/gtk_app.h" or "../shell/shell.h" would get past them.
# Every quoted include of the code must name a header from the root, or one
# of the generated headers by its bare name.
cmake_minimum_required(VERSION 3.25)
set(generated build_config.h webview_scripts.h)
set(wrong "")
foreach(folder platform plugins src tools)
  file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" header "${line}")
      if(header IN_LIST generated)
        continue()
      endif()
      if(NOT header MATCHES "^(platform|plugins|src|tools)/" OR header MATCHES "(^|/)\\.\\.?/")
        file(RELATIVE_PATH shown "${ROOT}" "${file}")
        string(APPEND wrong "\n  ${shown}: \"${header}\"")
      endif()
    endforeach()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "includes not named from the repository root:${wrong}")
endif()
