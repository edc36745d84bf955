# The previous-run check starting the real crash reporter, which posts the stale log.
if(TARGET Velkin AND TARGET quorvel_app)
  quorvel_add_qtest(lastrun_velkin_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lastrun_velkin_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/window_testenv.h
            ${CMAKE_CURRENT_LIST_DIR}/../crashreport/vnckeyboard.h
    LIBS quorvel_app velkin_test_server Qt5::Network Qt5::Widgets)
  target_include_directories(lastrun_velkin_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/../crashreport)
  add_dependencies(lastrun_velkin_e2e_test Velkin)
endif()
