# velkin_test_server: the local HTTP server that captures Velkin's uploads (capturingserver.h).
add_library(velkin_test_server STATIC ${CMAKE_CURRENT_LIST_DIR}/capturingserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capturingserver.h)
set_target_properties(velkin_test_server PROPERTIES AUTOMOC ON)
target_include_directories(velkin_test_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velkin_test_server PUBLIC Qt5::Network)
