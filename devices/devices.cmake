# The device input: HID dictation-device detection, the foot pedals and their wiring to
# the main window and the dictation window.
target_sources(wk_devices PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/hiddetection.cpp ${CMAKE_CURRENT_LIST_DIR}/hiddetection.h
    ${CMAKE_CURRENT_LIST_DIR}/footpedals.cpp ${CMAKE_CURRENT_LIST_DIR}/footpedals.h
    ${CMAKE_CURRENT_LIST_DIR}/devicemonitor.cpp ${CMAKE_CURRENT_LIST_DIR}/devicemonitor.h)
target_link_libraries(wk_devices PUBLIC wk_hid wk_os wk_text wk_dictation)
