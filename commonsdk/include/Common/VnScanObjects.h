// The scan objects: what a caller hands to the engine in a CVnInput, and what the engine hands back
// as nodes of the content tree.
//
//   CVnBase                 abstract; kind and level
//   +- CVnData              content bytes (not owned), size, encoding, markers, password
//   |  +- CVnEmbedFile      a file: where its content is (sourceKind) and its path
//   |  |  +- CVnRootFile    a file the caller hands in (kind 12)
//   |  +- CVnProperty       in-memory text (kinds 1, 2, 16, 32, 64, 128)
//   +- CVnChannelProperty   the outbound channel and process of a request (kind 0x8000)
//
// Where the code lives (one definition rule). The caller (ChannelGuard.so) builds these objects and
// the engine (libvndlp.so) reads them and creates CVnEmbedFile nodes of its own (kind 8: text and
// files found inside a root file). If both libraries compiled the family, each would carry its own
// vtables and type information, and a dynamic_cast of an engine-made node inside ChannelGuard, or
// of a caller's object inside the engine, would depend on the loader merging them. So the family
// is declared here, implemented once in libvndlp.so and exported (VNDLP_API, out-of-line virtual
// destructors as key functions); ChannelGuard links libvndlp.so as it does for the rest of the SDK.
// ChannelGuard's own helpers for filling these objects live in scaninput/.
//
// Virtual slots, in order (the engine may call them): 0 destructor, 1 IsEmpty, 2 Reset, 3 an
// engine-side query with one 32-bit argument, 4 an engine-side query without arguments. Slots 3
// and 4 answer 0 in every class here.
//
// Fields are public: the engine and the incident log read them directly (the log even sets the
// size of a root-file node). None of these objects owns the bytes that `data` points to.
// Threads: an object is used by one thread at a time; the engine only reads objects during a scan.
#ifndef VNDLP_COMMON_VNSCANOBJECTS_H_
#define VNDLP_COMMON_VNSCANOBJECTS_H_

#include <cstdint>
#include <string>

#include "Common/VnExport.h"

namespace vndlp::common {

// Object kinds (CVnBase::kind).
inline constexpr uint32_t kKindMailSubject = 1;
inline constexpr uint32_t kKindTextContent = 2;  // instant message, printed text, mail body
inline constexpr uint32_t kKindEmbedFile = 8;    // found by the engine inside another file
inline constexpr uint32_t kKindRootFile = 12;
inline constexpr uint32_t kKindMailSender = 16;
inline constexpr uint32_t kKindMailRecipients = 32;
inline constexpr uint32_t kKindMailCopyRecipients = 64;
inline constexpr uint32_t kKindMailBlindCopyRecipients = 128;
inline constexpr uint32_t kKindChannel = 0x8000;
inline constexpr uint32_t kKindDataAfterReset = 0x8003;

// Levels (CVnBase::level): objects a caller constructs carry 1; the engine's nodes carry 2 (found
// directly inside a level-1 file) or 3 (deeper); Reset of a data object sets 5.
inline constexpr uint32_t kLevelCaller = 1;
inline constexpr uint32_t kLevelEmbedded = 2;
inline constexpr uint32_t kLevelDeeper = 3;
inline constexpr uint32_t kLevelAfterReset = 5;

inline constexpr uint32_t kSizeUnknown = 0xFFFFFFFFu;
inline constexpr const char* kEncodingUnknown = "unknown-8bit";
inline constexpr int32_t kContentTypeText = 1001;

// Where an embedded or root file's content is (CVnEmbedFile::sourceKind).
inline constexpr uint32_t kSourceData = 0;  // data/size
inline constexpr uint32_t kSourcePath = 1;  // the file at path (data/size may carry the same bytes)

class VNDLP_API CVnBase {
 public:
  CVnBase(uint32_t kind, uint32_t level);
  CVnBase(const CVnBase&) = default;
  CVnBase& operator=(const CVnBase&) = default;
  virtual ~CVnBase();                                // slot 0
  virtual bool IsEmpty() const = 0;                  // slot 1
  virtual void Reset() = 0;                          // slot 2
  virtual int32_t QueryAttribute(int32_t id) const;  // slot 3: answers 0
  virtual int32_t QueryStatus() const;               // slot 4: answers 0

  uint32_t kind;
  uint32_t level;
};

class VNDLP_API CVnData : public CVnBase {
 public:
  CVnData(uint32_t kind, uint32_t level);
  CVnData(const CVnData&) = default;  // copies the data pointer, not the bytes
  CVnData& operator=(const CVnData&) = default;
  ~CVnData() override;
  bool IsEmpty() const override;  // true when data is null or size is 0
  void Reset() override;          // kind 0x8003, level 5, every field at its constructor value

  void SetData(const void* bytes, uint32_t byteCount);
  const uint8_t* GetData(uint32_t& byteCount) const;
  void SetSize(uint32_t byteCount) { size = byteCount; }
  void SetEncoding(const std::string& name) { encoding = name; }
  void SetContentType(int32_t type, int32_t subtype);
  void SetPassword(const std::string& text) { password = text; }

  const uint8_t* data = nullptr;  // not owned
  uint32_t size = kSizeUnknown;
  std::string encoding = kEncodingUnknown;
  std::string extraText;
  int32_t extraIds[2] = {-1, -1};
  int32_t contentType = -1;
  int32_t contentSubtype = -1;
  uint8_t extraFlag = 0;
  std::string password;
};

class VNDLP_API CVnEmbedFile : public CVnData {
 public:
  CVnEmbedFile(uint32_t kind, uint32_t level);
  CVnEmbedFile(const CVnEmbedFile&) = default;
  CVnEmbedFile& operator=(const CVnEmbedFile&) = default;
  ~CVnEmbedFile() override;
  void Reset() override;

  void SetSourceKind(uint32_t value) { sourceKind = value; }
  void SetPath(const std::string& text) { path = text; }
  const std::string& GetPath() const { return path; }

  uint32_t sourceKind = kSourceData;
  uint8_t embedFlag = 0;
  std::string path;  // narrow, in the caller's code page
  // Empty, or the caller's content digest (32 bytes, ContentDigest) of exactly the
  // `size` bytes at `data`: the engine then knows the file's kept text by it instead of digesting
  // the bytes again, and keeps a new text under it only when its own digest of the bytes it
  // extracted agrees.
  std::string contentDigest;
};

class VNDLP_API CVnRootFile : public CVnEmbedFile {
 public:
  CVnRootFile();  // kind 12, level 1
  CVnRootFile(const CVnRootFile&) = default;
  CVnRootFile& operator=(const CVnRootFile&) = default;
  ~CVnRootFile() override;
  void Reset() override;

  uint32_t rootValue = 0;
};

class VNDLP_API CVnProperty : public CVnData {
 public:
  explicit CVnProperty(uint32_t kind);  // level 1
  CVnProperty(const CVnProperty&) = default;
  CVnProperty& operator=(const CVnProperty&) = default;
  ~CVnProperty() override;
  void Reset() override;

  uint32_t propertyValue = 0;
};

class VNDLP_API CVnChannelProperty : public CVnBase {
 public:
  CVnChannelProperty();  // kind 0x8000, level 1
  CVnChannelProperty(const CVnChannelProperty&) = default;
  CVnChannelProperty& operator=(const CVnChannelProperty&) = default;
  ~CVnChannelProperty() override;
  bool IsEmpty() const override;  // true when channelName is empty
  void Reset() override;          // empties the four strings, extraValue 0; kind and level stay

  void SetChannelName(const std::string& text) { channelName = text; }
  void SetProcessName(const std::string& text) { processName = text; }

  std::string channelName;
  std::string processName;
  std::string extraText1;
  std::string extraText2;
  uint32_t extraValue = 0;
};

}  // namespace vndlp::common

#endif  // VNDLP_COMMON_VNSCANOBJECTS_H_
