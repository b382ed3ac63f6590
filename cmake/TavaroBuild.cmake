# One INTERFACE target carries the language level, the warning set and the
# sanitizer flags; every target of the project links it.
add_library(tavaro_build INTERFACE)
target_compile_features(tavaro_build INTERFACE cxx_std_20)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tavaro_build INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
    -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations)
  # GCC 12 takes std::string's own copies for overlapping ones once they are
  # inlined at -O2 and above (GCC bug 105329): a false alarm in the standard
  # library's code, not in ours. Other compilers keep the check.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(tavaro_build INTERFACE -Wno-restrict)
  endif()
  if(TAVARO_WERROR)
    target_compile_options(tavaro_build INTERFACE -Werror)
    target_compile_definitions(tavaro_build INTERFACE _GLIBCXX_ASSERTIONS)
  endif()
elseif(MSVC)
  target_compile_options(tavaro_build INTERFACE /W4 /permissive- /utf-8)
  if(TAVARO_WERROR)
    target_compile_options(tavaro_build INTERFACE /WX)
  endif()
endif()

target_compile_definitions(tavaro_build INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CONTEXTLESS_CONNECT QT_NO_KEYWORDS)
if(WIN32)
  target_compile_definitions(tavaro_build INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
endif()

if(TAVARO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TAVARO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TAVARO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAVARO_SANITIZE must be address, thread or empty")
endif()

# Headers are included by their path below src/ ("app/settings_store.h").
target_include_directories(tavaro_build INTERFACE ${PROJECT_SOURCE_DIR}/src)

# The tests' speech models (the real smallest Whisper model), pulled once
# per machine by ctest's whisper_model fixture, kept outside the build so a
# fresh build folder does not fetch them again.
if(DEFINED ENV{TAVARO_CACHE})
  set(TAVARO_TEST_MODELS_DIR "$ENV{TAVARO_CACHE}/test-models")
else()
  set(TAVARO_TEST_MODELS_DIR "$ENV{HOME}/.cache/tavaro/test-models")
endif()
