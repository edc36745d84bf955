# Velkin's translation files hold every text its sources translate, finished.
include(QuorvelTranslationCheck)
if(TARGET velkin_core)
  quorvel_add_translation_check(velkin_translations_complete
    TS "${CMAKE_SOURCE_DIR}/crashreport/velkin_zh.ts" "${CMAKE_SOURCE_DIR}/crashreport/velkin_en.ts"
    SOURCES "${CMAKE_SOURCE_DIR}/crashreport")
endif()
