# What the build itself takes from config/app.json, read when CMake runs:
#   LUMVANE_CONFIG_DIR    the configuration folder; its paths are relative to it
#   LUMVANE_IDENTIFIER    names the installed desktop entry, icons and metadata
#   LUMVANE_FRONTEND_DIR  the front-end folder the asset table is made from
#   LUMVANE_ICON_FILES    the bundle's PNG icons, and beside them
#   LUMVANE_ICON_SIZES    their sizes ("32x32"); the other formats of the list
#                         (.icns, .ico) are other desktops' and stay out
#   LUMVANE_WINDOW_ICON   the bundle's 32x32 PNG, the default window icon
# The embed tool's config mode checks the whole file and turns it into the
# configuration record; the version is the project's, not the file's.
set(LUMVANE_CONFIG_DIR ${PROJECT_SOURCE_DIR}/config)
set(app_json_path ${LUMVANE_CONFIG_DIR}/app.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${app_json_path})
file(READ ${app_json_path} app_json)

function(lumvane_config_get out type)
  string(JSON value ERROR_VARIABLE error GET "${app_json}" ${ARGN})
  string(JSON found_type ERROR_VARIABLE type_error TYPE "${app_json}" ${ARGN})
  string(JOIN "." where ${ARGN})
  if(error)
    message(FATAL_ERROR "config/app.json: ${where}: missing")
  elseif(NOT found_type STREQUAL type)
    message(FATAL_ERROR "config/app.json: ${where}: expected ${type}, got ${found_type}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

lumvane_config_get(LUMVANE_IDENTIFIER STRING identifier)

lumvane_config_get(frontend_dir STRING build frontend_dir)
get_filename_component(LUMVANE_FRONTEND_DIR ${frontend_dir} ABSOLUTE BASE_DIR ${LUMVANE_CONFIG_DIR})
if(NOT IS_DIRECTORY ${LUMVANE_FRONTEND_DIR})
  message(FATAL_ERROR "config/app.json: build.frontend_dir: ${frontend_dir} (from config/) is not a folder")
endif()

# A PNG's size is in its header: after the 8-byte signature and the IHDR
# chunk's length and type, 4 bytes of width and 4 of height.
set(LUMVANE_ICON_FILES)
set(LUMVANE_ICON_SIZES)
unset(LUMVANE_WINDOW_ICON)
lumvane_config_get(bundle_icons ARRAY bundle icons)
string(JSON icon_count LENGTH "${bundle_icons}")
if(icon_count GREATER 0)
  math(EXPR last "${icon_count} - 1")
  foreach(i RANGE ${last})
    string(JSON icon GET "${bundle_icons}" ${i})
    if(NOT icon MATCHES "\\.png$")
      continue()
    endif()
    set(path ${LUMVANE_CONFIG_DIR}/${icon})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "config/app.json: bundle.icons: ${icon} is not in config/")
    endif()
    file(READ ${path} header LIMIT 24 HEX)
    if(NOT header MATCHES "^89504e470d0a1a0a0000000d49484452")
      message(FATAL_ERROR "config/app.json: bundle.icons: ${icon} is not a PNG")
    endif()
    string(SUBSTRING ${header} 32 8 width_hex)
    string(SUBSTRING ${header} 40 8 height_hex)
    math(EXPR width "0x${width_hex}")
    math(EXPR height "0x${height_hex}")
    if(NOT width EQUAL height)
      message(FATAL_ERROR "config/app.json: bundle.icons: ${icon} is ${width}x${height}; "
                          "the icon theme takes square icons")
    endif()
    if("${width}x${height}" IN_LIST LUMVANE_ICON_SIZES)
      message(FATAL_ERROR "config/app.json: bundle.icons: a second icon of ${width}x${height}: ${icon}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    list(APPEND LUMVANE_ICON_FILES ${path})
    list(APPEND LUMVANE_ICON_SIZES ${width}x${height})
    if(width EQUAL 32)
      set(LUMVANE_WINDOW_ICON ${path})
    endif()
  endforeach()
endif()
if(NOT DEFINED LUMVANE_WINDOW_ICON)
  message(FATAL_ERROR "config/app.json: bundle.icons: no 32x32 PNG for the default window icon")
endif()
