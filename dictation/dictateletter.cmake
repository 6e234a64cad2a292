# The dictation window with its two recording panels.
target_sources(wk_dictation PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/dictateletter.cpp ${CMAKE_CURRENT_LIST_DIR}/dictateletter.h
    ${CMAKE_CURRENT_LIST_DIR}/dictateletterjob.cpp ${CMAKE_CURRENT_LIST_DIR}/dictateletterjob.h
    ${CMAKE_CURRENT_LIST_DIR}/recordingpanel.cpp ${CMAKE_CURRENT_LIST_DIR}/recordingpanel.h
    ${PROJECT_SOURCE_DIR}/platform/audio/recorder.h)
target_link_libraries(wk_dictation PUBLIC wk_controls wk_db wk_text wk_ui wk_os)
# The real recorder, once the sound platform provides it.
if(TARGET wk_audio)
    target_link_libraries(wk_dictation PUBLIC wk_audio)
    target_compile_definitions(wk_dictation PUBLIC WK_HAVE_RECORDER=1)
endif()
