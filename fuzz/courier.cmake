# What the report courier makes of a log text for a SIEM (masking, the ECS, CEF and JSON forms, the
# RFC 5424 message): log texts come from the module and from the framework's report operation.
# The sources are compiled into the target so that libFuzzer sees their coverage.
cg_fuzz(incident_forms_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/incident_forms_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/agent/reportcourier/Masking.cpp
    ${PROJECT_SOURCE_DIR}/agent/reportcourier/IncidentFormats.cpp
  LIBS cg_rapidjson)
target_include_directories(incident_forms_fuzz PRIVATE "${PROJECT_SOURCE_DIR}/agent/reportcourier"
  "${PROJECT_SOURCE_DIR}/agent/korbase")
