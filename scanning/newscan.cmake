# The scan document window, its page viewer and page tools.
target_sources(wk_scanning PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/newscan.cpp ${CMAKE_CURRENT_LIST_DIR}/newscan.h
    ${CMAKE_CURRENT_LIST_DIR}/scandocumentjob.cpp ${CMAKE_CURRENT_LIST_DIR}/scandocumentjob.h
    ${CMAKE_CURRENT_LIST_DIR}/scanpageview.cpp ${CMAKE_CURRENT_LIST_DIR}/scanpageview.h
    ${CMAKE_CURRENT_LIST_DIR}/spinbutton.cpp ${CMAKE_CURRENT_LIST_DIR}/spinbutton.h)
target_link_libraries(wk_scanning PUBLIC wk_imaging wk_controls wk_scanner)
