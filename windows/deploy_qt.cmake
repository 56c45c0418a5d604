# The Qt DLLs and plugins that sentrel.exe loads, copied beside it into bin/ at configure
# time (the test programs run from there too): Core, Gui, Widgets, Serial Port, Test; the
# platform (qwindows, and qoffscreen/qminimal for tests without a screen), the style and the
# image formats. The list is the one the zip and the installer ship (windows/package.cmake).
find_package(Qt6 REQUIRED COMPONENTS Core)
get_target_property(_qtcore_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT _qtcore_dll)
  get_target_property(_qtcore_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(SENTREL_QT_BIN "${_qtcore_dll}" DIRECTORY)
get_filename_component(SENTREL_QT_PLUGINS "${SENTREL_QT_BIN}/../plugins" ABSOLUTE)

set(SENTREL_QT_DLLS)
foreach(module Core Gui Widgets SerialPort)
  list(APPEND SENTREL_QT_DLLS ${SENTREL_QT_BIN}/Qt6${module}.dll)
endforeach()
set(SENTREL_QT_PLUGIN_DLLS
  platforms/qwindows.dll
  styles/qwindowsvistastyle.dll
  imageformats/qico.dll
  imageformats/qgif.dll)
set(SENTREL_QT_DLLS ${SENTREL_QT_DLLS} CACHE INTERNAL "")
set(SENTREL_QT_PLUGIN_DLLS ${SENTREL_QT_PLUGIN_DLLS} CACHE INTERNAL "")
set(SENTREL_QT_PLUGINS ${SENTREL_QT_PLUGINS} CACHE INTERNAL "")

file(COPY ${SENTREL_QT_DLLS} ${SENTREL_QT_BIN}/Qt6Test.dll
     DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
foreach(plugin IN LISTS SENTREL_QT_PLUGIN_DLLS ITEMS platforms/qoffscreen.dll platforms/qminimal.dll)
  if(EXISTS ${SENTREL_QT_PLUGINS}/${plugin})
    get_filename_component(folder ${plugin} DIRECTORY)
    file(COPY ${SENTREL_QT_PLUGINS}/${plugin} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder})
  endif()
endforeach()
