# The video still-capture window and the capture request behind it.
target_sources(wk_capture PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VideoCapture.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/VideoCapture.h
                                  ${CMAKE_CURRENT_LIST_DIR}/videocapturejob.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/videocapturejob.h)
target_link_libraries(wk_capture PUBLIC wk_camera wk_controls)
