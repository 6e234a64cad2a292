# The video still-capture window.
target_sources(wk_capture PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VideoCapture.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/VideoCapture.h)
target_link_libraries(wk_capture PUBLIC wk_camera wk_controls)
