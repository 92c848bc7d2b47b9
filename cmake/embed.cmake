# Embeds a file into a C++ source as a byte array.
#
# Included from a project: ozo_embed_file(<target> <input> <symbol>) adds a
# build step that regenerates the source whenever <input> changes, and adds
# the source to <target>. The bytes are then reachable as
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;
# in namespace ozo::embedded.
#
# Run as a script, it does the conversion:
#   cmake -DINPUT=<file> -DOUTPUT=<cpp> -DSYMBOL=<name> -P embed.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS "${INPUT}")
    message(FATAL_ERROR "embed: ${INPUT} does not exist")
  endif()
  file(READ "${INPUT}" hex HEX)
  file(SIZE "${INPUT}" size)
  if(size EQUAL 0)
    set(body "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  endif()
  get_filename_component(name "${INPUT}" NAME)
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${name} by cmake/embed.cmake; do not edit.\n"
    "#include <cstddef>\n\n"
    "namespace ozo::embedded {\n"
    "extern const unsigned char ${SYMBOL}[] = {${body}};\n"
    "extern const std::size_t ${SYMBOL}_size = ${size};\n"
    "}  // namespace ozo::embedded\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(OZO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(ozo_embed_file target input symbol)
  set(output ${CMAKE_BINARY_DIR}/generated/embedded/${symbol}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol} -P ${OZO_EMBED_SCRIPT}
    DEPENDS ${input} ${OZO_EMBED_SCRIPT}
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
