# The worst-case depth of the main stack, proven on every cross build by tools/stack_bound.py
# from the compiler's call graph (docs/arm.md, "Stack").
#
# Every object of the cross build is compiled with -fcallgraph-info=su: beside each object
# the compiler writes its call graph with each function's stack frame (a .ci file). The
# members of newlib's libm that the images link are compiled once more for the board, with
# the flags the cross libm.a was built with (its debug information names them) and the same
# option, so that their frames come from the compiler as well wherever the code is the linked
# library's, byte for byte (the script checks). korva_add_stack_bound(IMAGE) adds the analysis
# of IMAGE as a step of the build (target IMAGE_stack, in ALL): it fails with one line naming
# the chain if the bound exceeds the stack the linker script reserves, and on success writes
# IMAGE.stack.txt beside the image.
add_compile_options(-fcallgraph-info=su)

set(KORVA_NEWLIB_SOURCES_ONLY ON)
include(${CMAKE_CURRENT_LIST_DIR}/newlib_libm.cmake)
set(korva_stack_libm_dir ${CMAKE_BINARY_DIR}/stack_libm)
set(korva_stack_libm_flags -mfloat-abi=hard -mthumb -march=armv8-m.main+fp -O2 -fno-builtin
                           -I${korva_newlib_root}/libm/common -w -fcallgraph-info=su)
set(korva_stack_libm_objects)
foreach(f ${korva_newlib_files})
  get_filename_component(name ${f} NAME_WE)
  korva_newlib_unpatched_source(${f} source)
  # Named as libm.a names its members, so that the analysis finds each member's graph.
  set(obj ${korva_stack_libm_dir}/lib_a-${name}.o)
  add_custom_command(OUTPUT ${obj} ${korva_stack_libm_dir}/lib_a-${name}.ci
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${korva_stack_libm_dir}
                     COMMAND ${CMAKE_C_COMPILER} ${korva_stack_libm_flags} -c ${source} -o ${obj}
                     DEPENDS ${source}
                     COMMENT "stack: compiling newlib's ${f} for its call graph"
                     VERBATIM)
  list(APPEND korva_stack_libm_objects ${obj})
endforeach()

set(KORVA_STACK_TABLE ${CMAKE_SOURCE_DIR}/tools/stack_graph.txt)

function(korva_add_stack_bound image)
  # The image's objects: its own and those of every static library of the build it links.
  set(targets ${image})
  set(queue ${image})
  while(queue)
    list(POP_FRONT queue t)
    get_target_property(libs ${t} LINK_LIBRARIES)
    foreach(lib ${libs})
      if(TARGET ${lib} AND NOT lib IN_LIST targets)
        get_target_property(type ${lib} TYPE)
        if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
          list(APPEND targets ${lib})
          list(APPEND queue ${lib})
        endif()
      endif()
    endforeach()
  endwhile()
  set(objects)
  foreach(t ${targets})
    list(APPEND objects "$<TARGET_OBJECTS:${t}>")
  endforeach()
  set(list ${CMAKE_BINARY_DIR}/stack/${image}.objects)
  file(GENERATE OUTPUT ${list}
       CONTENT "$<JOIN:${objects};${korva_stack_libm_objects},\n>\n")
  set(report ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${image}.stack.txt)
  add_custom_command(OUTPUT ${report}
                     COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/stack_bound.py
                             --image $<TARGET_FILE:${image}>
                             --map $<TARGET_FILE_DIR:${image}>/${image}.map
                             --objects ${list}
                             --link-dir $<TARGET_PROPERTY:${image},BINARY_DIR>
                             --table ${KORVA_STACK_TABLE} --report ${report}
                     DEPENDS ${image} ${list} ${korva_stack_libm_objects}
                             ${CMAKE_SOURCE_DIR}/tools/stack_bound.py ${KORVA_STACK_TABLE}
                     COMMENT "stack: the worst case of ${image}"
                     VERBATIM)
  add_custom_target(${image}_stack ALL DEPENDS ${report})
endfunction()
