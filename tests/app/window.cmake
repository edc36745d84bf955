# The window: start-up and run log, prompts, task tree, main window, About, system log.
set(_window_tests runlog prompt tree shell systeminfo workerhost desktop)
foreach(_t ${_window_tests})
  quorvel_add_qtest(window_${_t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_${_t}_test.cpp ${CMAKE_CURRENT_LIST_DIR}/window_testenv.h
    LIBS quorvel_app Qt5::Widgets)
  target_include_directories(window_${_t}_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()

target_link_libraries(window_desktop_test PRIVATE Qt5::DBus)

# The program entry with a scripted end, run by the run-log test as a child process.
add_executable(window_main_driver ${CMAKE_CURRENT_LIST_DIR}/window_main_driver.cpp)
target_link_libraries(window_main_driver PRIVATE quorvel_app)
add_dependencies(window_runlog_test window_main_driver)

# scripts/run.sh without a display, stopped with kill, ends the virtual screen and the programs.
if(TARGET Quorvel AND TARGET Velkin)
  add_test(NAME run_script_stops_all
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_script_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  set_tests_properties(run_script_stops_all PROPERTIES TIMEOUT 180)
endif()
