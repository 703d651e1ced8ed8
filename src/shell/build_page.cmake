# Runs the page's production build into OUT_DIR with the build's host
# settings. Called by the page-bundle step of src/shell/CMakeLists.txt.
#
#   cmake -DPAGE_DIR=... -DOUT_DIR=... -DNPM=... -DPRODUCT_SITE=... -DCOMPANY_SITE=...
#         -DSTORAGE_BASE=... -P build_page.cmake

foreach(var PAGE_DIR OUT_DIR NPM)
  if(NOT ${var})
    message(FATAL_ERROR "build_page.cmake: ${var} is not set")
  endif()
endforeach()

if(NOT EXISTS "${PAGE_DIR}/node_modules/.package-lock.json")
  message(STATUS "Installing the page's packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${PAGE_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${PAGE_DIR}")
  endif()
endif()

# The page reads its link hosts from VITE_* variables at build time; they
# come from the same cache settings as the core's security policy.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env
          "VITE_PRODUCT_SITE=${PRODUCT_SITE}" "VITE_COMPANY_SITE=${COMPANY_SITE}" "VITE_STORAGE_BASE=${STORAGE_BASE}"
          "${NPM}" exec --offline -- vite build --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${PAGE_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page build failed in ${PAGE_DIR}")
endif()
