quorvel_add_qtest(velkin_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_velkin_window.cpp ${CMAKE_CURRENT_LIST_DIR}/velkintestsupport.h
  LIBS velkin_core)
# The language cases load the translations built beside the programs.
add_dependencies(velkin_window_test velkin_translations)
