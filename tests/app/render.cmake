# Adding files, render control and the previous-run check of the window.
if(TARGET quorvel_engine)
  add_library(render_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/render_support.cpp ${CMAKE_CURRENT_LIST_DIR}/render_support.h
    ${CMAKE_CURRENT_LIST_DIR}/window_testenv.h)
  set_target_properties(render_test_support PROPERTIES AUTOMOC ON)
  target_include_directories(render_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(render_test_support PRIVATE QUORVEL_TEST_DATA_DIR="${QUORVEL_TEST_DATA_DIR}")
  target_link_libraries(render_test_support PUBLIC engine_test_burst quorvel_app quorvel_engine Qt5::Widgets Qt5::Test)

  foreach(_t addfiles render_control lastrun)
    quorvel_add_qtest(${_t}_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}_test.cpp
      LIBS render_test_support)
  endforeach()
  add_dependencies(lastrun_test window_main_driver)
endif()
