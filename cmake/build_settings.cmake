# The build-time values: secrets and endpoints are build settings, not source
# constants; packagers set them with -D at configure time (README "Making a
# release"). The defaults are for development only.
#
# A bad value stops the configure step here, before anything is built: a key
# text that does not decode to 40 bytes would fail every run of the launcher,
# and a URL or flag of the wrong form would ship unnoticed.

set(orlamo_development_state_key_b64 "3+tE1f4+6Q0LZIN6j6p879Mgl2QlqYpZDfM517fmFidSUbX0/YUzmQ==")
set(orlamo_development_server_base_url "https://updates.example.com")
set(orlamo_development_unlock_flag "--qzk-trace-open-trail-2b94e0d7c15a8f6")
set(ORLAMO_LOCAL_STATE_KEY_B64 "${orlamo_development_state_key_b64}"
    CACHE STRING "Key text of the encrypted local state format (56 base64 characters, 40 bytes)")
set(ORLAMO_SERVER_BASE_URL "${orlamo_development_server_base_url}"
    CACHE STRING "Built-in update server base URL (https, scheme and host only)")
set(ORLAMO_DIAG_UNLOCK_FLAG "${orlamo_development_unlock_flag}"
    CACHE STRING "Hidden command-line flag that unlocks diagnostic logging")

# Stops the configure step: `variable` breaks `rule`. The key text and the
# flag are never echoed (configure output lands in build logs).
function(orlamo_refuse_build_setting variable rule)
  message(FATAL_ERROR "Build setting ${variable} refused: ${rule}")
endfunction()

# 40 random bytes in standard base64 with "=" padding: 54 characters of the
# alphabet, the last of them with its 4 unused bits zero, then "==".
function(orlamo_check_state_key_text text)
  set(variable ORLAMO_LOCAL_STATE_KEY_B64)
  set(rule "it must be 40 bytes in standard base64 with \"=\" padding: 56 characters, 54 of A-Z a-z 0-9 + / and then \"==\" (make one with: openssl rand -base64 40)")
  string(LENGTH "${text}" length)
  if(NOT length EQUAL 56)
    orlamo_refuse_build_setting(${variable} "${rule}; it has ${length} characters")
  endif()
  if(NOT text MATCHES "^[A-Za-z0-9+/]+==$")
    orlamo_refuse_build_setting(${variable}
      "${rule}; it has a character outside the alphabet or a misplaced \"=\"")
  endif()
  string(SUBSTRING "${text}" 53 1 last)
  if(NOT last MATCHES "^[AQgw]$")
    orlamo_refuse_build_setting(${variable}
      "${rule}; its 54th character must be A, Q, g or w (the unused bits of the 40th byte are zero)")
  endif()
endfunction()

# https, then a host name or IPv4 address; no port, path (not even "/"),
# query, fragment or user information.
function(orlamo_check_server_base_url url)
  set(variable ORLAMO_SERVER_BASE_URL)
  set(rule "it must be an https URL of scheme and host only, like https://updates.example.org: no port, no path (not even a trailing \"/\"), no query or user information; given \"${url}\"")
  if(NOT url MATCHES "^https://")
    orlamo_refuse_build_setting(${variable}
      "${rule}: the launcher takes update URLs over https only (the scheme in lower case)")
  endif()
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  if(NOT url MATCHES "^https://${label}(\\.${label})*$")
    orlamo_refuse_build_setting(${variable} "${rule}")
  endif()
endfunction()

# A long option that only its full form can match: "--", then ASCII letters,
# digits and "-", and neither the name nor the beginning of one of the
# launcher's options, since those may be abbreviated (a flag "--skip" would
# take over what the user meant as --skip-update). `option_source` is the
# file of the option table.
function(orlamo_check_unlock_flag flag option_source)
  set(variable ORLAMO_DIAG_UNLOCK_FLAG)
  if(NOT flag MATCHES "^--[A-Za-z0-9][A-Za-z0-9-]*$")
    orlamo_refuse_build_setting(${variable}
      "it must be a long option: \"--\" followed by ASCII letters, digits and \"-\" (no \"=\", no blanks, not \"--\" alone)")
  endif()
  file(READ "${option_source}" table)
  string(REGEX MATCHALL "\"--[A-Za-z0-9-]+\"" names "${table}")
  if(NOT names)
    message(FATAL_ERROR "No option names found in ${option_source}")
  endif()
  foreach(quoted IN LISTS names)
    string(REPLACE "\"" "" name "${quoted}")
    string(FIND "${name}" "${flag}" at)
    if(at EQUAL 0)
      orlamo_refuse_build_setting(${variable}
        "it is the name or the beginning of the launcher's option ${name}; options may be abbreviated, so the flag must not be one of their beginnings")
    endif()
  endforeach()
endfunction()

orlamo_check_state_key_text("${ORLAMO_LOCAL_STATE_KEY_B64}")
orlamo_check_server_base_url("${ORLAMO_SERVER_BASE_URL}")
orlamo_check_unlock_flag("${ORLAMO_DIAG_UNLOCK_FLAG}" "${CMAKE_CURRENT_LIST_DIR}/../src/config/cli_options.cpp")

# A release carries values of its own (README "Making a release").
function(orlamo_note_development_values)
  set(names "")
  foreach(pair ORLAMO_LOCAL_STATE_KEY_B64:state_key_b64 ORLAMO_SERVER_BASE_URL:server_base_url
               ORLAMO_DIAG_UNLOCK_FLAG:unlock_flag)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 variable)
    list(GET pair 1 development)
    if("${${variable}}" STREQUAL "${orlamo_development_${development}}")
      list(APPEND names ${variable})
    endif()
  endforeach()
  if(names)
    list(JOIN names ", " names)
    message(STATUS "Development build-time values (not for a release): ${names}")
  endif()
endfunction()
orlamo_note_development_values()
