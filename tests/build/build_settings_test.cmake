# Every bad build-time value stops the configure step before the compilers are
# looked for, with a message that names the variable and its rule; values at
# the edges of the rules configure. Each case configures a throw-away folder.
#
#   cmake -DSOURCE_DIR=DIR -DWORK_DIR=DIR -DGENERATOR=NAME -P build_settings_test.cmake
cmake_minimum_required(VERSION 3.25)

# name | variable | value | a part of the message
set(refused_cases
  "key of 32 bytes|ORLAMO_LOCAL_STATE_KEY_B64|q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=|it has 44 characters"
  "empty key|ORLAMO_LOCAL_STATE_KEY_B64||it has 0 characters"
  "key without padding|ORLAMO_LOCAL_STATE_KEY_B64|3+tE1f4+6Q0LZIN6j6p879Mgl2QlqYpZDfM517fmFidSUbX0/YUzmQAA|outside the alphabet or a misplaced"
  "key with a blank|ORLAMO_LOCAL_STATE_KEY_B64|3+tE1f4+6Q0LZIN6j6p879Mgl2Ql YpZDfM517fmFidSUbX0/YUzmQ==|outside the alphabet"
  "key in the URL-safe alphabet|ORLAMO_LOCAL_STATE_KEY_B64|3-tE1f4-6Q0LZIN6j6p879Mgl2QlqYpZDfM517fmFidSUbX0_YUzmQ==|outside the alphabet"
  "key with unused bits set|ORLAMO_LOCAL_STATE_KEY_B64|3+tE1f4+6Q0LZIN6j6p879Mgl2QlqYpZDfM517fmFidSUbX0/YUzmR==|54th character must be A, Q, g or w"
  "http URL|ORLAMO_SERVER_BASE_URL|http://updates.example.org|https only"
  "upper-case scheme|ORLAMO_SERVER_BASE_URL|HTTPS://updates.example.org|https only"
  "empty URL|ORLAMO_SERVER_BASE_URL||https only"
  "URL with a trailing slash|ORLAMO_SERVER_BASE_URL|https://updates.example.org/|scheme and host only"
  "URL with a path|ORLAMO_SERVER_BASE_URL|https://updates.example.org/api|scheme and host only"
  "URL with a port|ORLAMO_SERVER_BASE_URL|https://updates.example.org:8443|scheme and host only"
  "URL with user information|ORLAMO_SERVER_BASE_URL|https://user@updates.example.org|scheme and host only"
  "URL with a query|ORLAMO_SERVER_BASE_URL|https://updates.example.org?channel=beta|scheme and host only"
  "URL with an empty label|ORLAMO_SERVER_BASE_URL|https://updates..example.org|scheme and host only"
  "flag that abbreviates an option|ORLAMO_DIAG_UNLOCK_FLAG|--skip|option --skip-update"
  "flag that is an option|ORLAMO_DIAG_UNLOCK_FLAG|--help|option --help"
  "flag that begins the probe flag|ORLAMO_DIAG_UNLOCK_FLAG|--vhm-sweep|option --vhm-sweep-42"
  "flag with one dash|ORLAMO_DIAG_UNLOCK_FLAG|-trace-open|must be a long option"
  "flag of two dashes alone|ORLAMO_DIAG_UNLOCK_FLAG|--|must be a long option"
  "flag with a value|ORLAMO_DIAG_UNLOCK_FLAG|--trace=on|must be a long option"
  "flag with a blank|ORLAMO_DIAG_UNLOCK_FLAG|--trace open|must be a long option"
  "empty flag|ORLAMO_DIAG_UNLOCK_FLAG||must be a long option"
)

set(failures "")
set(case_number 0)
foreach(case IN LISTS refused_cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 variable)
  list(GET fields 2 value)
  list(GET fields 3 expected)
  math(EXPR case_number "${case_number} + 1")
  set(folder "${WORK_DIR}/refused-${case_number}")
  file(REMOVE_RECURSE "${folder}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${folder}" -G "${GENERATOR}" "-D${variable}=${value}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(REMOVE_RECURSE "${folder}")
  # CMake wraps long messages: compare with the line breaks taken out.
  string(REGEX REPLACE "\n *" " " flat "${output}")
  if(result EQUAL 0)
    list(APPEND failures "${name}: configured")
  elseif(NOT flat MATCHES "Build setting ${variable} refused: ")
    list(APPEND failures "${name}: no refusal naming ${variable}:\n${output}")
  else()
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      list(APPEND failures "${name}: the message lacks \"${expected}\":\n${output}")
    elseif(flat MATCHES "compiler identification")
      list(APPEND failures "${name}: refused only after the compilers were looked for")
    endif()
  endif()
endforeach()

# Values at the edges: the last key character w, an upper-case host with a
# hyphen and digits, a flag that an option name begins (only the flag's own
# full form matches it).
set(folder "${WORK_DIR}/accepted")
file(REMOVE_RECURSE "${folder}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${folder}" -G "${GENERATOR}"
          -DORLAMO_BUILD_TESTS=OFF -DORLAMO_BUILD_BENCH=OFF
          "-DORLAMO_LOCAL_STATE_KEY_B64=u/+9AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIj/w=="
          "-DORLAMO_SERVER_BASE_URL=https://Updates-2.Orlamo.example"
          "-DORLAMO_DIAG_UNLOCK_FLAG=--debug-trail-7f"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE "${folder}")
if(NOT result EQUAL 0)
  list(APPEND failures "values at the edges of the rules: refused:\n${output}")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
