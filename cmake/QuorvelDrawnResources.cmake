# quorvel_drawn_resources(<name> DRAWER <source> DIR <folder> QRC <qrc file> PICTURES <files...>
#                         OUT <variable>)
# The program's pictures are drawn by our own code, not copied in: builds the drawing program
# <name>_artwork from DRAWER, runs it at build time to draw PICTURES into DIR, and compiles QRC
# (which lists them, relative to DIR) into a resource source qrc_<name>.cpp, whose path is put
# into OUT. The resource is registered under <name>.
function(quorvel_drawn_resources name)
  cmake_parse_arguments(ARG "" "DRAWER;DIR;QRC;OUT" "PICTURES" ${ARGN})
  add_executable(${name}_artwork ${ARG_DRAWER})
  target_link_libraries(${name}_artwork PRIVATE Qt5::Gui)
  set_target_properties(${name}_artwork PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

  set(pictures "")
  foreach(picture ${ARG_PICTURES})
    list(APPEND pictures "${ARG_DIR}/${picture}")
  endforeach()
  add_custom_command(
    OUTPUT ${pictures}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:${name}_artwork> "${ARG_DIR}"
    DEPENDS ${name}_artwork
    COMMENT "Drawing the pictures of ${name}"
    VERBATIM)

  get_target_property(rcc Qt5::rcc IMPORTED_LOCATION)
  set(qrc_cpp "${CMAKE_CURRENT_BINARY_DIR}/qrc_${name}.cpp")
  add_custom_command(
    OUTPUT "${qrc_cpp}"
    COMMAND "${rcc}" --name ${name} --output "${qrc_cpp}" "${ARG_QRC}"
    DEPENDS ${pictures} "${ARG_QRC}"
    COMMENT "Compiling the resources of ${name}"
    VERBATIM)
  set(${ARG_OUT} "${qrc_cpp}" PARENT_SCOPE)
endfunction()
