# Embeds migrations/NNNN_name.sql into the program: a generated source holds every text.
file(GLOB KORVANE_MIGRATION_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/migrations/*.sql)
list(SORT KORVANE_MIGRATION_FILES)
set(KORVANE_MIGRATIONS_SOURCE ${PROJECT_BINARY_DIR}/generated/embedded_migrations.cpp)
add_custom_command(
  OUTPUT ${KORVANE_MIGRATIONS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${KORVANE_MIGRATIONS_SOURCE} -DINPUTS="${KORVANE_MIGRATION_FILES}"
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_migrations.cmake
  DEPENDS ${KORVANE_MIGRATION_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed_migrations.cmake
  COMMENT "Embedding SQL migrations")
