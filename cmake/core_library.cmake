# brindle_core_library(name): the server's code as a static library, everything but the
# programs' mains (each one a main.cpp), so the programs, the tests and the fuzz targets link the
# same code. The caller adds its own compile options (sanitizers, coverage) to the target.

# Markdown: cmark-gfm, whose one pkg-config module links its extensions too.
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET GLOBAL libcmark-gfm)

function(brindle_core_library name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PUBLIC BOOST_ASIO_NO_DEPRECATED)
  # Where contact mail goes is known to the mail code alone; changing it rebuilds one file.
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/service/mail.cpp TARGET_DIRECTORY ${name}
    PROPERTY COMPILE_DEFINITIONS
    BRINDLE_SMTP_SERVER="${BRINDLE_SMTP_SERVER}" BRINDLE_HOST_MAIL="${BRINDLE_HOST_MAIL}")
  # dtl's header assigns a member in a const member function of its class template, which clang
  # refuses when it parses the template; it is fine once the template is used as this file does.
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/platform/line_diff/line_diff.cpp
    TARGET_DIRECTORY ${name} APPEND PROPERTY COMPILE_OPTIONS
    $<$<CXX_COMPILER_ID:Clang>:-fdelayed-template-parsing>
    $<$<CXX_COMPILER_ID:Clang>:-Wno-delayed-template-parsing-in-cxx20>)
  target_link_libraries(${name} PUBLIC Boost::headers PkgConfig::RE2 PkgConfig::SODIUM PkgConfig::SQLITE PkgConfig::GMIME
    PkgConfig::CMARK_GFM ${CTEMPLATE_LIBRARY} Threads::Threads)
endfunction()
