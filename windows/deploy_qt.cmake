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

# What a Windows user installs: the zip and the NSIS installer (windows/package), built with
# the rest into package/.
find_program(SENTREL_MAKENSIS makensis)
find_program(SENTREL_ZIP zip)
if(SENTREL_MAKENSIS AND SENTREL_ZIP)
  set(_ship)
  foreach(dll IN LISTS SENTREL_RUNTIME_DLLS SENTREL_QT_DLLS)
    get_filename_component(dll_name ${dll} NAME)
    list(APPEND _ship ${dll_name})
  endforeach()
  list(APPEND _ship ${SENTREL_QT_PLUGIN_DLLS})
  set(SENTREL_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
  set(SENTREL_ZIP_FILE ${SENTREL_PACKAGE_DIR}/sentrel-${PROJECT_VERSION}-windows-x64.zip)
  set(SENTREL_SETUP_FILE ${SENTREL_PACKAGE_DIR}/sentrel-${PROJECT_VERSION}-setup.exe)
  add_custom_command(
    OUTPUT ${SENTREL_ZIP_FILE} ${SENTREL_SETUP_FILE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SENTREL_PACKAGE_DIR}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package/make-package.sh ${PROJECT_VERSION}
            ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${SENTREL_PACKAGE_DIR} ${_ship}
    DEPENDS sentrel sentrel_console reclay hexlay
            ${CMAKE_CURRENT_LIST_DIR}/package/make-package.sh
            ${CMAKE_CURRENT_LIST_DIR}/package/sentrel.nsi
            ${CMAKE_CURRENT_LIST_DIR}/package/README.txt
    COMMENT "The Windows zip and installer"
    VERBATIM)
  add_custom_target(windows_package ALL DEPENDS ${SENTREL_ZIP_FILE} ${SENTREL_SETUP_FILE})
else()
  message(STATUS "No makensis or zip: the Windows zip and installer are not built (scripts/install-deps windows)")
endif()
