# Quorvel's translation files hold every text its sources translate, finished: the window's
# (app/), the worker's failure messages (engine/, context "QuorvelHelper") and the DNG layer's.
include(QuorvelTranslationCheck)
if(TARGET quorvel_app)
  quorvel_add_translation_check(quorvel_translations_complete
    TS "${CMAKE_SOURCE_DIR}/app/translations/Quorvel_zh.ts" "${CMAKE_SOURCE_DIR}/app/translations/Quorvel_en.ts"
    SOURCES "${CMAKE_SOURCE_DIR}/app" "${CMAKE_SOURCE_DIR}/engine" "${CMAKE_SOURCE_DIR}/dng")
endif()
