# Script mode: writes OUTPUT, a C++ source holding each migration file of INPUTS
# as (version, description, text), in file-name order.
separate_arguments(files NATIVE_COMMAND "${INPUTS}")
set(body "")
set(count 0)
foreach(file IN LISTS files)
  get_filename_component(name "${file}" NAME_WE)
  string(REGEX MATCH "^([0-9]+)_(.*)$" _ "${name}")
  set(version "${CMAKE_MATCH_1}")
  string(REPLACE "_" " " description "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^0+([0-9])" "\\1" version "${version}")
  file(READ "${file}" text)
  math(EXPR count "${count} + 1")
  string(APPEND body "    {${version}, \"${description}\", R\"kvsql(${text})kvsql\"},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from migrations/*.sql; do not edit.
#include \"db/embedded_migrations.hpp\"

namespace db {

std::span<const EmbeddedMigration> embedded_migrations() {
  static constexpr EmbeddedMigration migrations[] = {
${body}    {0, \"\", \"\"},  // end marker, so that the array is never empty
  };
  return std::span<const EmbeddedMigration>(migrations, ${count});
}

}  // namespace db
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
