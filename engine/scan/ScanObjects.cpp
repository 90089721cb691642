// The scan-object family, implemented once here and exported (see Common/VnScanObjects.h for why).
#include "Common/VnScanObjects.h"

namespace vndlp::common {

CVnBase::CVnBase(uint32_t kindValue, uint32_t levelValue) : kind(kindValue), level(levelValue) {}
CVnBase::~CVnBase() = default;
int32_t CVnBase::QueryAttribute(int32_t) const { return 0; }
int32_t CVnBase::QueryStatus() const { return 0; }

CVnData::CVnData(uint32_t kindValue, uint32_t levelValue) : CVnBase(kindValue, levelValue) {}
CVnData::~CVnData() = default;

bool CVnData::IsEmpty() const { return data == nullptr || size == 0; }

// Kind and level take the after-reset constants, not the values the constructor was given, and
// this holds for the classes derived from this one too, as their Reset calls down to here. The
// bytes are only forgotten, not freed. IsEmpty is true afterwards because data is null, whatever
// kSizeUnknown holds.
void CVnData::Reset() {
  kind = kKindDataAfterReset;
  level = kLevelAfterReset;
  data = nullptr;
  size = kSizeUnknown;
  encoding = kEncodingUnknown;
  extraText.clear();
  extraIds[0] = -1;
  extraIds[1] = -1;
  contentType = -1;
  contentSubtype = -1;
  extraFlag = 0;
  password.clear();
}

// Keeps the pointer and copies nothing, so the caller must keep the bytes alive and unchanged for
// as long as this object is read.
void CVnData::SetData(const void* bytes, uint32_t byteCount) {
  data = static_cast<const uint8_t*>(bytes);
  size = byteCount;
}

const uint8_t* CVnData::GetData(uint32_t& byteCount) const {
  byteCount = size;
  return data;
}

void CVnData::SetContentType(int32_t type, int32_t subtype) {
  contentType = type;
  contentSubtype = subtype;
}

CVnEmbedFile::CVnEmbedFile(uint32_t kindValue, uint32_t levelValue)
    : CVnData(kindValue, levelValue) {}
CVnEmbedFile::~CVnEmbedFile() = default;

void CVnEmbedFile::Reset() {
  CVnData::Reset();
  sourceKind = kSourceData;
  embedFlag = 0;
  path.clear();
  contentDigest.clear();
}

CVnRootFile::CVnRootFile() : CVnEmbedFile(kKindRootFile, kLevelCaller) {}
CVnRootFile::~CVnRootFile() = default;

void CVnRootFile::Reset() {
  CVnEmbedFile::Reset();
  rootValue = 0;
}

CVnProperty::CVnProperty(uint32_t kindValue) : CVnData(kindValue, kLevelCaller) {}
CVnProperty::~CVnProperty() = default;

void CVnProperty::Reset() {
  CVnData::Reset();
  propertyValue = 0;
}

CVnChannelProperty::CVnChannelProperty() : CVnBase(kKindChannel, kLevelCaller) {}
CVnChannelProperty::~CVnChannelProperty() = default;

bool CVnChannelProperty::IsEmpty() const { return channelName.empty(); }

// Unlike in the data classes, kind and level stay as the constructor set them, because this class
// derives from CVnBase directly. The cleared channelName is what makes IsEmpty true.
void CVnChannelProperty::Reset() {
  channelName.clear();
  processName.clear();
  extraText1.clear();
  extraText2.clear();
  extraValue = 0;
}

}  // namespace vndlp::common
