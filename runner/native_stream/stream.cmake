# The native stream: UDP video transport, stream session, encoder choice, and on Linux the X11
# capture and the FFmpeg encoders. Included by this folder's CMakeLists.txt.

# The video datagram format and the UDP socket, shared with the reference TV client.
add_library(orvan_video_wire STATIC ${CMAKE_CURRENT_LIST_DIR}/video_datagram.cpp)
target_include_directories(orvan_video_wire PUBLIC ${CMAKE_CURRENT_LIST_DIR})
orvan_target_defaults(orvan_video_wire)
if(WIN32)
  target_sources(orvan_video_wire PRIVATE ${CMAKE_CURRENT_LIST_DIR}/win32/udp_socket_winsock.cpp)
  target_link_libraries(orvan_video_wire PUBLIC ws2_32)
else()
  target_sources(orvan_video_wire PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux/udp_socket_posix.cpp)
endif()

target_sources(orvan_native_stream PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/udp_video_sender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_parts.cpp
)
target_link_libraries(orvan_native_stream PUBLIC orvan_video_wire Threads::Threads)

set(stream_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/video_datagram_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udp_video_sender_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_selection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_session_test.cpp
)

if(WIN32)
  target_sources(orvan_native_stream PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/win32/screen_capture_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/encoders_win32.cpp
  )
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ORVAN_FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
  pkg_check_modules(ORVAN_XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-damage xcb-xfixes)
  target_sources(orvan_native_stream PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/linux/nv12_converter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/cursor_overlay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/x11_capture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/ffmpeg_encoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/encoders_linux.cpp
  )
  target_link_libraries(orvan_native_stream PUBLIC PkgConfig::ORVAN_FFMPEG PkgConfig::ORVAN_XCB)
  # The colour conversion loop runs on every pixel of every frame: let the compiler vectorise it.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/linux/nv12_converter.cpp PROPERTIES
    COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
  list(APPEND stream_test_sources
    ${CMAKE_CURRENT_LIST_DIR}/linux/nv12_converter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/ffmpeg_encoder_test.cpp
  )
endif()

orvan_add_test(stream_test
  SOURCES ${stream_test_sources}
  LIBS orvan_native_stream
  LABELS unit)

if(NOT WIN32)
  target_include_directories(stream_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux)
  if(NOT TARGET orvan_test_support)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_CURRENT_BINARY_DIR}/test_support)
  endif()
  # The X11 capture and a whole session on private X servers.
  orvan_add_test(stream_x11_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux/x11_capture_test.cpp
    LIBS orvan_native_stream orvan_test_support
    LABELS integration)
  target_include_directories(stream_x11_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux)
endif()
