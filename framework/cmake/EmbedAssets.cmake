# fw_embed_assets(TARGET <lib> DIST_DIR <dir> FUNCTION <cpp_function_name>
#                 [DEPENDS <file-or-target>...])
#
# Compiles the web build in DIST_DIR into a static library <lib> that defines
#   const fw::assets::AssetTable& <cpp_function_name>();
# (declare it where it is used). DEPENDS names what produces DIST_DIR, a target or a file made
# by a custom command of the same folder, so that it is built first.
#
# The generator runs on every build but returns at once when no file of DIST_DIR changed, and
# rewrites its outputs only when their content changes: so any change to DIST_DIR, including
# added and removed files, regenerates the table, and an unchanged one rebuilds nothing.

include_guard(GLOBAL)

function(fw_embed_assets)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;DIST_DIR;FUNCTION" "DEPENDS")
  foreach(required TARGET DIST_DIR FUNCTION)
    if(NOT ARG_${required})
      message(FATAL_ERROR "fw_embed_assets: ${required} is required")
    endif()
  endforeach()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "fw_embed_assets: unknown arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()

  cmake_path(ABSOLUTE_PATH ARG_DIST_DIR BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
             NORMALIZE OUTPUT_VARIABLE dist)
  set(out_cpp "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_assets.cpp")
  set(out_blob "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_assets.bin")

  # A custom target rather than a custom command: make would otherwise touch the outputs after
  # every run and recompile them even when the generator left them alone.
  add_custom_target(${ARG_TARGET}_generate
    COMMAND fw_embed_assets "${dist}" "${out_cpp}" "${out_blob}" "${ARG_FUNCTION}"
    BYPRODUCTS "${out_cpp}" "${out_blob}" "${out_cpp}.inputs"
    DEPENDS fw_embed_assets ${ARG_DEPENDS}
    VERBATIM)

  add_library(${ARG_TARGET} STATIC "${out_cpp}")
  add_dependencies(${ARG_TARGET} ${ARG_TARGET}_generate)
  # The blob enters the object through .incbin, which the compiler's dependency scan cannot see.
  set_source_files_properties("${out_cpp}" PROPERTIES OBJECT_DEPENDS "${out_blob}")
  target_link_libraries(${ARG_TARGET} PUBLIC fw_assets)
endfunction()
