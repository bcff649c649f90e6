# The server's code as one static library per layer, each of one folder of src/ and linking only
# the layer below it: platform <- model <- service <- controller <- app (the composition root,
# when src/app/ holds any code). A layer reaches headers as "<layer>/x.h" through an include root
# of its own in the build folder, holding only a link to its folder; the roots of the layers
# below come with them. So an include of a layer above names no file there and fails to compile.
set(BRINDLE_LAYERS platform model service controller app)

# brindle_layer_source(var layer name): the path of the one source file called name in the
# layer's folder, wherever in it the file lives; fails when there is not exactly one.
function(brindle_layer_source var layer name)
  file(GLOB_RECURSE found ${PROJECT_SOURCE_DIR}/src/${layer}/${name})
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${name} in src/${layer}/, found ${count}: ${found}")
  endif()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# brindle_layers(prefix): the libraries <prefix>_platform ... <prefix>_app. The caller adds its
# own options (sanitizers, coverage) to each target of BRINDLE_LAYERS with the prefix.
function(brindle_layers prefix)
  set(below "")
  foreach(layer IN LISTS BRINDLE_LAYERS)
    set(target ${prefix}_${layer})
    set(root ${CMAKE_BINARY_DIR}/layers/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${root}/${layer} SYMBOLIC)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
    if(sources)
      add_library(${target} STATIC ${sources})
      set(scope PUBLIC)
    else()
      add_library(${target} INTERFACE)
      set(scope INTERFACE)
    endif()
    target_include_directories(${target} ${scope} ${root})
    target_link_libraries(${target} ${scope} ${below})
    set(below ${target})
  endforeach()

  target_compile_definitions(${prefix}_platform PUBLIC BOOST_ASIO_NO_DEPRECATED)
  target_link_libraries(${prefix}_platform PUBLIC Boost::headers PkgConfig::RE2 PkgConfig::SODIUM
    PkgConfig::SQLITE PkgConfig::GMIME PkgConfig::MAGIC PkgConfig::EXIF PkgConfig::CMARK_GFM ${CTEMPLATE_LIBRARY} Threads::Threads)

  # Where contact mail goes is known to the mail code alone; changing it rebuilds one file.
  brindle_layer_source(mail service mail.cpp)
  set_property(SOURCE ${mail} TARGET_DIRECTORY ${prefix}_service PROPERTY COMPILE_DEFINITIONS
    BRINDLE_SMTP_SERVER="${BRINDLE_SMTP_SERVER}" BRINDLE_HOST_MAIL="${BRINDLE_HOST_MAIL}")
  # dtl's header assigns a member in a const member function of its class template, which clang
  # refuses when it parses the template; it is fine once the template is used as these files do.
  brindle_layer_source(line_diff platform line_diff.cpp)
  brindle_layer_source(bounded_diff platform bounded_diff.cpp)
  set_property(SOURCE ${line_diff} ${bounded_diff} TARGET_DIRECTORY ${prefix}_platform APPEND PROPERTY
    COMPILE_OPTIONS $<$<CXX_COMPILER_ID:Clang>:-fdelayed-template-parsing>
    $<$<CXX_COMPILER_ID:Clang>:-Wno-delayed-template-parsing-in-cxx20>)
endfunction()
