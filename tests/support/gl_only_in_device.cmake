# Fails when a layer above the device calls GL or includes a GL header: GL belongs
# to platform/d3d9 alone, and the others reach it through the device's bridges.
# cmake -DROOT=<source dir> "-DLAYERS=platform/win;platform/d3dx9;platform/dxut;app" -P gl_only_in_device.cmake
set(found "")
foreach(layer ${LAYERS})
  file(GLOB_RECURSE sources "${ROOT}/${layer}/*.cpp" "${ROOT}/${layer}/*.h")
  foreach(source ${sources})
    file(STRINGS "${source}" hits REGEX "#include <(epoxy|GL|EGL|GLES[0-9]*)/|(^|[^A-Za-z0-9_])(gl|egl)[A-Z][A-Za-z0-9]*\\(")
    foreach(hit ${hits})
      string(STRIP "${hit}" hit)
      if(hit MATCHES "^//")  # a comment showing how a caller uses GL
        continue()
      endif()
      list(APPEND found "${source}: ${hit}")
    endforeach()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "GL outside the device:\n  ${text}")
endif()
