# cmake -DOUTPUT=FILE -DASSETS="a|b|..." -P EmbedWebAssets.cmake
#
# Writes the status page's files as a C++ table for dnc/web_assets.cpp:
# each file's bytes as a string literal of \x escapes (so any byte, NUL
# included, survives and no escape runs into the next character) with the
# content type its extension gives. Run at build time, so editing a file
# under dnc/web/ and building serves the edited page; CMake alone does it,
# nothing else is needed or fetched.
cmake_minimum_required(VERSION 3.25)

function(content_type_of file out)
  string(TOLOWER "${file}" lower)
  if(lower MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(lower MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(lower MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(lower MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(lower MATCHES "\\.png$")
    set(type "image/png")
  elseif(lower MATCHES "\\.ico$")
    set(type "image/x-icon")
  elseif(lower MATCHES "\\.txt$")
    set(type "text/plain; charset=utf-8")
  else()
    # A file the page would get with a guessed type is a mistake to be
    # told of now, not a browser's quiet refusal later.
    message(FATAL_ERROR "EmbedWebAssets: no content type known for ${file}")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" ASSETS "${ASSETS}")
set(text "// Made by cmake/EmbedWebAssets.cmake from dnc/web/ at build time; edit those files.\n")
set(entries "")
set(index 0)
foreach(path IN LISTS ASSETS)
  get_filename_component(name "${path}" NAME)
  content_type_of("${name}" type)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # 40 bytes a source line keeps the lines short enough for any compiler.
  string(REPEAT "[0-9a-f]" 80 forty_bytes)
  string(REGEX REPLACE "(${forty_bytes})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REGEX REPLACE "\n$" "" escaped "${escaped}")
  string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")
  string(APPEND text "\n// ${name}, ${size} bytes\nconstexpr char kAsset${index}[] =\n    \"${escaped}\";\n")
  string(APPEND entries "    {\"${name}\", {\"${type}\", std::string_view(kAsset${index}, ${size})}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "\nconstexpr std::array<std::pair<std::string_view, WebAsset>, ${index}> kAssets{{\n${entries}}};\n")

file(WRITE "${OUTPUT}" "${text}")
