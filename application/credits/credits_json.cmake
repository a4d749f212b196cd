# Writing credits texts ({"libraries": [{"name", "version", "url", "license"}, ...]}) from CMake
# scripts; included by update_licenses.cmake (Debian) and update_licenses_mac.cmake (macOS).

function(json_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Appends one library to the entries in the variable named `_credits_var` (a text, not a CMake
# list: licence texts hold semicolons).
function(credits_append _credits_var name version url license)
  json_string("${name}" name)
  json_string("${version}" version)
  json_string("${url}" url)
  json_string("${license}" license)
  set(text "${${_credits_var}}")
  if(NOT text STREQUAL "")
    string(APPEND text ",\n")
  endif()
  string(APPEND text "    {\n      \"name\": ${name},\n      \"version\": ${version},\n"
                     "      \"url\": ${url},\n      \"license\": ${license}\n    }")
  set(${_credits_var} "${text}" PARENT_SCOPE)
endfunction()

# Writes the credits text holding `entries` (made by credits_append) to `file`.
function(write_credits_document file entries)
  set(document "{\n  \"libraries\": [\n${entries}\n  ]\n}\n")
  # Fails on any control character the escaping above does not cover.
  string(JSON count LENGTH "${document}" libraries)
  file(WRITE "${file}" "${document}")
  message(STATUS "${file}: ${count} libraries")
endfunction()
