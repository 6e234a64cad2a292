# The handwritten notes window and the page, stroke and history work behind it.
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)

target_sources(wk_capture PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Handwriting.cpp ${CMAKE_CURRENT_LIST_DIR}/Handwriting.h
    ${CMAKE_CURRENT_LIST_DIR}/handwritingjob.cpp ${CMAKE_CURRENT_LIST_DIR}/handwritingjob.h
    ${CMAKE_CURRENT_LIST_DIR}/notepage.cpp ${CMAKE_CURRENT_LIST_DIR}/notepage.h
    ${CMAKE_CURRENT_LIST_DIR}/noteclipboard.cpp ${CMAKE_CURRENT_LIST_DIR}/noteclipboard.h
    ${CMAKE_CURRENT_LIST_DIR}/noteprint.cpp ${CMAKE_CURRENT_LIST_DIR}/noteprint.h
    ${CMAKE_CURRENT_LIST_DIR}/notecanvas.cpp ${CMAKE_CURRENT_LIST_DIR}/notecanvas.h)
target_link_libraries(wk_capture PUBLIC Qt6::Widgets Qt6::PrintSupport wk_imaging)
