# The orvan executable (needs Qt; built with the app).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network WebSockets)

add_executable(orvan main.cpp posix_signals.cpp posix_signals.h)
set_target_properties(orvan PROPERTIES AUTOMOC ON)
target_link_libraries(orvan PRIVATE orvan_host orvan_channel Qt6::Core)
foreach(native orvan_native_stream orvan_input)
  if(TARGET ${native})
    target_link_libraries(orvan PRIVATE ${native})
  endif()
endforeach()
orvan_target_defaults(orvan)
