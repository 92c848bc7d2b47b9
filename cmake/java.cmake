# Java archives compiled at build time with the JDK's javac and jar.
include_guard(GLOBAL)
find_package(Java 17 REQUIRED COMPONENTS Development Runtime)

# ozo_add_jar(OUTPUT <jar> [SOURCES <java files...>] [MANIFEST <file>])
# Compiles the sources (none gives a jar that holds only its manifest) and
# packs them with a fixed time stamp, so the same sources give the same bytes.
function(ozo_add_jar)
  cmake_parse_arguments(J "" "OUTPUT;MANIFEST" "SOURCES" ${ARGN})
  get_filename_component(name ${J_OUTPUT} NAME_WE)
  get_filename_component(out_dir ${J_OUTPUT} DIRECTORY)
  set(classes ${CMAKE_CURRENT_BINARY_DIR}/java-classes/${name})
  set(jar_options --date=2000-01-01T00:00:02Z)
  if(J_MANIFEST)
    list(APPEND jar_options --manifest=${J_MANIFEST})
  endif()
  set(compile)
  if(J_SOURCES)
    set(compile COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -encoding UTF-8 -nowarn -d ${classes} ${J_SOURCES})
  endif()
  add_custom_command(OUTPUT ${J_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes} ${J_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${classes} ${out_dir}
    ${compile}
    COMMAND ${Java_JAR_EXECUTABLE} --create --file ${J_OUTPUT} ${jar_options} -C ${classes} .
    DEPENDS ${J_SOURCES} ${J_MANIFEST}
    COMMENT "Building ${name}.jar"
    VERBATIM)
endfunction()
