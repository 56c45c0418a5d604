# add_converter(name): a console converter. <name>_core holds the conversion (tests and
# fuzzers call it directly), <name> is main.cpp around it, named in capitals on Windows.
function(add_converter name)
  add_library(${name}_core STATIC ${name}.cpp)
  target_link_libraries(${name}_core PUBLIC formats)

  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_core)
  if(WIN32)
    string(TOUPPER ${name} upper)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${upper})
    # Copied on its own into the application folder: it carries the C++ runtime inside.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_link_options(${name} PRIVATE -static)
    endif()
  endif()
endfunction()
