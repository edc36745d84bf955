quorvel_add_qtest(velkin_upload_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_velkin_upload.cpp ${CMAKE_CURRENT_LIST_DIR}/velkintestsupport.h
  LIBS velkin_core velkin_test_server)
