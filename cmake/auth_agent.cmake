# The authentication agent embedded into ozo_core. A release build names the
# real agent jar in OZO_AUTH_AGENT_JAR; otherwise a small agent of our own,
# which only records the address it is given, is built from the test fixtures.
include(${CMAKE_SOURCE_DIR}/cmake/embed.cmake)

if(OZO_AUTH_AGENT_JAR)
  if(NOT EXISTS "${OZO_AUTH_AGENT_JAR}")
    message(FATAL_ERROR "OZO_AUTH_AGENT_JAR names a missing file: ${OZO_AUTH_AGENT_JAR}")
  endif()
  set(OZO_AGENT_IS_FIXTURE OFF)
  set(ozo_agent_jar ${OZO_AUTH_AGENT_JAR})
else()
  include(${CMAKE_SOURCE_DIR}/cmake/java.cmake)
  set(OZO_AGENT_IS_FIXTURE ON)
  set(ozo_agent_src ${CMAKE_SOURCE_DIR}/tests/fixtures/java/agent)
  set(ozo_agent_jar ${CMAKE_BINARY_DIR}/fixtures/java/ozo-test-agent.jar)
  ozo_add_jar(OUTPUT ${ozo_agent_jar}
    SOURCES ${ozo_agent_src}/ozo/testagent/Agent.java
    MANIFEST ${ozo_agent_src}/MANIFEST.MF)
endif()

ozo_embed_file(ozo_core ${ozo_agent_jar} ozo_auth_agent_jar)
