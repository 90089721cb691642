# The content extractors, one target each, fed arbitrary bytes as the content type the extractor
# takes. The extraction sources are compiled once, with coverage, into a library every target
# links; the matcher, the text decoder and the libraries (7z.so through the codec client, poppler,
# libxml2) link as they are. Seeds: fuzz/regression/<target>/ (scripts/fuzz.sh).
set(CG_EXTRACT_FUZZ_SOURCES
  ${PROJECT_SOURCE_DIR}/engine/extract/ArchiveExtractor.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/BiffRecords.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/BiffStrings.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/CompoundDocument.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/CompoundFile.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/ExcelBinaryExtractor.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/HtmlExtractor.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/MailExtractor.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/MimeMessage.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/OfficeOpenXml.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/OleObject.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/OpenDocument.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/PdfExtractor.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/PowerPointBinaryExtractor.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/PowerPointRecords.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/RtfExtractor.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/TextOutput.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/WordBinaryExtractor.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/WordText.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/XmlText.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/ZipDocumentExtractor.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/ZipPackage.cpp
  ${PROJECT_SOURCE_DIR}/engine/sdk/Streams.cpp
  ${PROJECT_SOURCE_DIR}/engine/extract/FileLoader.cpp)
# name, extractor class, content type, whether every text must be valid UTF-8
set(CG_EXTRACT_FUZZ_TARGETS
  "zip_document_extractor_fuzz|ZipDocumentExtractor|application/zip|1"
  "pdf_extractor_fuzz|PdfExtractor|application/pdf|0"
  "rtf_extractor_fuzz|RtfExtractor|text/rtf|1"
  "mail_extractor_fuzz|MailExtractor|message/rfc822|1"
  "html_extractor_fuzz|HtmlExtractor|text/html|1"
  "word_binary_extractor_fuzz|WordBinaryExtractor|application/msword|1"
  "excel_binary_extractor_fuzz|ExcelBinaryExtractor|application/vnd.ms-excel|1"
  "powerpoint_binary_extractor_fuzz|PowerPointBinaryExtractor|application/vnd.ms-powerpoint|1")
add_library(cg_fuzz_extract STATIC ${CG_EXTRACT_FUZZ_SOURCES})
# Coverage and the sanitizers as in the targets; the codec library's objects carry no type
# information of our interface declarations, so the vptr check cannot follow calls into them.
target_compile_options(cg_fuzz_extract PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr)
target_include_directories(cg_fuzz_extract PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(cg_fuzz_extract PUBLIC vndlp_sdk vndlp_match vndlp_archive cg_utfcpp cg_rapidjson PkgConfig::GLOG
  PkgConfig::POPPLER_CPP PkgConfig::LIBXML2 OpenSSL::Crypto ICU::uc ${CMAKE_DL_LIBS})
foreach(entry IN LISTS CG_EXTRACT_FUZZ_TARGETS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 extractor)
  list(GET fields 2 mime)
  list(GET fields 3 valid)
  cg_fuzz(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/extractor_fuzz.cpp LIBS cg_fuzz_extract)
  target_compile_options(${name} PRIVATE -fno-sanitize=vptr)
  target_compile_definitions(${name} PRIVATE CG_FUZZ_EXTRACTOR=${extractor} "CG_FUZZ_MIME=\"${mime}\""
    CG_FUZZ_VALID_UTF8=${valid})
endforeach()
