quorvel_add_qtest(velkin_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_velkin_program.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vnckeyboard.h
          ${CMAKE_CURRENT_LIST_DIR}/velkintestsupport.h
  LIBS velkin_test_server Qt5::Network Qt5::Widgets)
add_dependencies(velkin_program_test Velkin)
