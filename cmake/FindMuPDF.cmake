# Finds the MuPDF 1.25 prefix that scripts/build-mupdf makes. Only that prefix is
# searched (NO_DEFAULT_PATH), so a system MuPDF can never mix in.
set(MUPDF_PREFIX "/opt/vivuruzoriz-deps/mupdf-1.25" CACHE PATH "MuPDF 1.25 prefix made by scripts/build-mupdf")

find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h PATHS "${MUPDF_PREFIX}/include" NO_DEFAULT_PATH NO_CACHE)
find_library(MUPDF_LIBRARY NAMES libmupdf.a PATHS "${MUPDF_PREFIX}/lib" NO_DEFAULT_PATH NO_CACHE)
find_library(MUPDF_THIRD_LIBRARY NAMES libmupdf-third.a PATHS "${MUPDF_PREFIX}/lib" NO_DEFAULT_PATH NO_CACHE)
find_library(MUPDF_PKCS7_LIBRARY NAMES libmupdf-pkcs7.a PATHS "${MUPDF_PREFIX}/lib" NO_DEFAULT_PATH NO_CACHE)
find_program(MUPDF_MUTOOL mutool PATHS "${MUPDF_PREFIX}/bin" NO_DEFAULT_PATH NO_CACHE)

if(MUPDF_INCLUDE_DIR AND EXISTS "${MUPDF_INCLUDE_DIR}/mupdf/fitz/version.h")
  file(STRINGS "${MUPDF_INCLUDE_DIR}/mupdf/fitz/version.h" _v REGEX "#define FZ_VERSION \"")
  string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" MuPDF_VERSION "${_v}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MuPDF
  REQUIRED_VARS MUPDF_LIBRARY MUPDF_THIRD_LIBRARY MUPDF_PKCS7_LIBRARY MUPDF_INCLUDE_DIR MUPDF_MUTOOL
  VERSION_VAR MuPDF_VERSION
  FAIL_MESSAGE "MuPDF 1.25 was not found in ${MUPDF_PREFIX} (run scripts/setup)")

if(MuPDF_FOUND AND NOT MuPDF_VERSION MATCHES "^1\\.25\\.")
  message(FATAL_ERROR "MuPDF in ${MUPDF_PREFIX} is ${MuPDF_VERSION}, not 1.25.x")
endif()

if(MuPDF_FOUND AND NOT TARGET MuPDF::MuPDF)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MUPDF_DEPS REQUIRED IMPORTED_TARGET
    freetype2 harfbuzz libjpeg libopenjp2 jbig2dec gumbo lcms2 mujs tesseract lept zlib libcrypto)
  add_library(MuPDF::MuPDF INTERFACE IMPORTED)
  target_include_directories(MuPDF::MuPDF SYSTEM INTERFACE "${MUPDF_INCLUDE_DIR}")
  target_link_libraries(MuPDF::MuPDF INTERFACE
    "${MUPDF_PKCS7_LIBRARY}" "${MUPDF_LIBRARY}" "${MUPDF_THIRD_LIBRARY}"
    PkgConfig::MUPDF_DEPS m pthread)
endif()
