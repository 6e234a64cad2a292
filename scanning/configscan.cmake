# The scanner settings window and the settings store it shares with the scan window.
target_sources(wk_scanning PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/configscan.cpp ${CMAKE_CURRENT_LIST_DIR}/configscan.h
    ${CMAKE_CURRENT_LIST_DIR}/scanrules.cpp ${CMAKE_CURRENT_LIST_DIR}/scanrules.h)
target_link_libraries(wk_scanning PUBLIC wk_controls)
