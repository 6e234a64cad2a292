# The scan photo window, its picture area and its JPEG writer.
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
target_sources(wk_scanning PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ScanPhoto.cpp ${CMAKE_CURRENT_LIST_DIR}/ScanPhoto.h
    ${CMAKE_CURRENT_LIST_DIR}/scanphotojob.cpp ${CMAKE_CURRENT_LIST_DIR}/scanphotojob.h
    ${CMAKE_CURRENT_LIST_DIR}/photojpeg.cpp ${CMAKE_CURRENT_LIST_DIR}/photojpeg.h
    ${CMAKE_CURRENT_LIST_DIR}/photoview.cpp ${CMAKE_CURRENT_LIST_DIR}/photoview.h)
target_link_libraries(wk_scanning PUBLIC wk_scanner wk_controls Qt6::PrintSupport wk_imaging)
