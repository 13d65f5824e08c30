# Builds the page with Vite and compiles its output into a static library holding the bundle table.
find_program(QV_NPX npx REQUIRED)
find_program(QV_BROTLI brotli REQUIRED)

function(qv_add_frontend_bundle target)
  set(dist "${CMAKE_BINARY_DIR}/dist")
  set(generated "${CMAKE_BINARY_DIR}/generated/bundle_data.cpp")
  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/frontend/src/*")
  set(page_env)
  foreach(pair "VITE_API_BASE_URL;QV_API_BASE_URL" "VITE_CALENDAR_URLS;QV_CALENDAR_URLS"
               "VITE_BLOCK_EXPLORER_URL;QV_BLOCK_EXPLORER_URL"
               "VITE_CROSS_CHECK_BLOCK_EXPLORER_URLS;QV_CROSS_CHECK_BLOCK_EXPLORER_URLS"
               "VITE_BLOCK_CHAIN;QV_BLOCK_CHAIN")
    list(GET pair 0 env_name)
    list(GET pair 1 cache_name)
    if(NOT "${${cache_name}}" STREQUAL "")
      list(APPEND page_env "${env_name}=${${cache_name}}")
    endif()
  endforeach()
  # The report a firm hands over names the program that checked it.
  list(APPEND page_env "VITE_PROGRAM_VERSION=${PROJECT_VERSION}")
  add_custom_command(
    OUTPUT "${generated}"
    COMMAND ${CMAKE_COMMAND} -E env ${page_env}
            ${QV_NPX} vite build --config frontend/vite.config.js --outDir "${dist}" --emptyOutDir
            --logLevel warn
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist} -DOUT=${generated} -DBROTLI=${QV_BROTLI}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_bundle.cmake"
    DEPENDS ${page_sources}
            "${PROJECT_SOURCE_DIR}/frontend/index.html"
            "${PROJECT_SOURCE_DIR}/frontend/vite.config.js"
            "${PROJECT_SOURCE_DIR}/frontend/content-policy.js"
            "${PROJECT_SOURCE_DIR}/cmake/embed_bundle.cmake"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    COMMENT "Building the page and embedding it"
    VERBATIM)
  add_library(${target} STATIC "${generated}")
  target_link_libraries(${target} PUBLIC quorvane_core)
endfunction()
