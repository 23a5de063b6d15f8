# Run at install time by pellory_unit_digests: writes PELLORY_UNIT_RECORD, the SHA-256 of each of
# PELLORY_UNITS as installed in PELLORY_UNIT_FOLDER, in sha256sum's lines.
set(record "")
foreach(unit ${PELLORY_UNITS})
  file(SHA256 "${PELLORY_UNIT_FOLDER}/${unit}" digest)
  string(APPEND record "${digest}  ${unit}\n")
endforeach()
file(WRITE "${PELLORY_UNIT_RECORD}" "${record}")
