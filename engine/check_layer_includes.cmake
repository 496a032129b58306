# cmake -DENGINE_DIR=<engine folder> -P check_layer_includes.cmake
#
# Fails when a file of one of the engine's layers includes a header of a
# layer above it. A quoted include is resolved as the compiler resolves it
# here: beside the including file, then under engine/, engine/src/ and
# engine/include/. Headers outside every layer (tests, tools) are not ours
# to judge.
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

set(roots ${ENGINE_DIR} ${ENGINE_DIR}/src ${ENGINE_DIR}/include)
set(order "")
foreach(layer IN LISTS VELMO_LAYERS)
  if(order)
    string(APPEND order " < ")
  endif()
  string(APPEND order ${layer})
endforeach()

# LayerOf sets `out` to the rank of the layer that owns `path` (absolute),
# or -1.
function(layer_of path out)
  set(rank 0)
  foreach(layer IN LISTS VELMO_LAYERS)
    foreach(dir IN LISTS VELMO_LAYER_${layer}_DIRS)
      string(FIND "${path}" "${ENGINE_DIR}/${dir}/" at)
      if(at EQUAL 0)
        file(RELATIVE_PATH inside ${ENGINE_DIR}/${dir} ${path})
        if(inside MATCHES "(^|/)(tests|bench|fuzz)/")
          set(${out} -1 PARENT_SCOPE)
        else()
          set(${out} ${rank} PARENT_SCOPE)
        endif()
        return()
      endif()
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

set(faults "")
foreach(layer IN LISTS VELMO_LAYERS)
  foreach(dir IN LISTS VELMO_LAYER_${layer}_DIRS)
    file(GLOB_RECURSE files ${ENGINE_DIR}/${dir}/*.h ${ENGINE_DIR}/${dir}/*.cc)
    foreach(file IN LISTS files)
      layer_of(${file} own)
      if(own EQUAL -1)
        continue()
      endif()
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
        get_filename_component(here ${file} DIRECTORY)
        set(found "")
        foreach(root ${here} ${roots})
          if(EXISTS ${root}/${name})
            get_filename_component(found ${root}/${name} ABSOLUTE)
            break()
          endif()
        endforeach()
        if(found STREQUAL "")
          continue()
        endif()
        layer_of(${found} theirs)
        if(theirs GREATER own)
          list(GET VELMO_LAYERS ${theirs} their_layer)
          file(RELATIVE_PATH shown ${ENGINE_DIR} ${file})
          string(APPEND faults
            "  engine/${shown} (layer ${layer}) includes \"${name}\" (layer ${their_layer})\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR
    "An engine layer includes a header of a layer above it "
    "(layers, lowest first: ${order}):\n${faults}")
endif()
