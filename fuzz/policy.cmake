# The policy compiler of the content engine, fed arbitrary policy text. The engine's policy sources
# are compiled into the target with coverage; the matcher links as it is.
cg_fuzz(policy_compiler_fuzz
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/policy_compiler_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/engine/policy/Expression.cpp
    ${PROJECT_SOURCE_DIR}/engine/policy/PolicyCompiler.cpp
    ${PROJECT_SOURCE_DIR}/engine/extract/FileType.cpp
    ${PROJECT_SOURCE_DIR}/engine/sdk/PolicyObjects.cpp
    ${PROJECT_SOURCE_DIR}/engine/detect/Detectors.cpp
    ${PROJECT_SOURCE_DIR}/engine/detect/EdmStore.cpp
    ${PROJECT_SOURCE_DIR}/engine/detect/FingerprintStore.cpp
    ${PROJECT_SOURCE_DIR}/engine/detect/StoreFiles.cpp
    ${PROJECT_SOURCE_DIR}/engine/detect/Tokenizer.cpp
    ${PROJECT_SOURCE_DIR}/engine/detect/Winnowing.cpp
  LIBS vndlp_sdk vndlp_match cg_rapidjson PkgConfig::GLOG PkgConfig::MAGIC OpenSSL::Crypto ICU::uc)
