# Addresses and keys of one deployment, compiled into a generated header.
# The defaults point at the local development platform.
set(OZO_BACKEND_URL "http://127.0.0.1:8765" CACHE STRING "Default backend endpoint")
set(OZO_MIRROR_URL "http://127.0.0.1:8766" CACHE STRING "Mirror backend endpoint")
set(OZO_GAME_SERVER "127.0.0.1:25565" CACHE STRING "Default game server address, host:port")
set(OZO_DNS_HINT_HOST "" CACHE STRING "Host named in the DNS hint")
set(OZO_DNS_RESOLVERS "1.1.1.1, 8.8.8.8" CACHE STRING "Resolvers suggested in the DNS hint")
set(OZO_ADMIN_WEB_URL "http://127.0.0.1:8765" CACHE STRING "Web address of the platform's admin site (without /admin)")
set(OZO_UPDATER_PUBKEY_HEX "" CACHE STRING "Ed25519 public key of the release channel, 64 hex characters")
set(OZO_AUTH_AGENT_JAR "" CACHE FILEPATH "Authentication agent jar embedded into the launcher")

set(OZO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/deployment.h.in ${OZO_GENERATED_DIR}/ozo/deployment.h @ONLY)
