// Decoding scanned bytes to UTF-8 with a map back to source positions.
//
// UTF-8 input is used as it is (identity offsets; a byte-order mark is dropped and counted). Every
// other encoding goes through an ICU converter, which reports for each UTF-16 unit it produces the
// source byte it came from; each code point is appended as UTF-8 and its (UTF-8 offset, source
// unit) pair is fed to the offset map.
//
// The offset map is piecewise linear: within a run of characters of the same shape (e.g. Chinese in
// GBK: 3 UTF-8 bytes for 2 source bytes each) one entry covers the whole run, so the map stays
// small even for long texts; a new entry starts only where the ratio changes (ASCII next to
// Chinese, an undecodable byte). The output is written in one pass with fixed-size conversion
// buffers.
#include "engine/text/TextDecoder.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "engine/text/EncodingGuess.h"

namespace vndlp::text {
namespace {

constexpr size_t kMaxInput = std::numeric_limits<uint32_t>::max();
constexpr int32_t kChunkUnits = 16 * 1024;

// Collects the breakpoints of the piecewise-linear map.
class COffsetMapBuilder {
 public:
  explicit COffsetMapBuilder(DecodedText* out) : m_pOut(out) {}

  // A character starts at UTF-8 offset `u` and source unit `s`; both never decrease.
  void Add(uint64_t u, uint64_t s) {
    if (!m_bStarted) {
      Push(u, s);
      m_uPending = u;
      m_sPending = s;
      m_bStarted = true;
      return;
    }
    if (u == m_uPending) return;  // source bytes that produced no text join the previous character
    uint64_t du = u - m_uPending;
    uint64_t ds = s - m_sPending;
    if (!m_bHasRatio) {
      m_duRatio = du;
      m_dsRatio = ds;
      m_bHasRatio = true;
    } else if (du * m_dsRatio != ds * m_duRatio) {
      Push(m_uPending, m_sPending);
      m_duRatio = du;
      m_dsRatio = ds;
    }
    m_uPending = u;
    m_sPending = s;
  }

  // The text ends at UTF-8 offset `u` and source unit `s`.
  void Finish(uint64_t u, uint64_t s) {
    if (!m_bStarted) {
      Push(0, s);
      return;
    }
    Add(u, s);
    if (m_pOut->utf8Offsets.back() == u) {
      m_pOut->sourceUnits.back() = static_cast<uint32_t>(s);
    } else {
      Push(u, s);
    }
  }

 private:
  void Push(uint64_t u, uint64_t s) {
    m_pOut->utf8Offsets.push_back(static_cast<uint32_t>(u));
    m_pOut->sourceUnits.push_back(static_cast<uint32_t>(s));
  }

  DecodedText* m_pOut;
  bool m_bStarted = false;
  bool m_bHasRatio = false;
  uint64_t m_uPending = 0, m_sPending = 0;
  uint64_t m_duRatio = 0, m_dsRatio = 0;
};

void AppendUtf8(UChar32 c, std::string* out) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buf, length, U8_MAX_LENGTH, c, error);
  if (error) {
    length = 0;
    U8_APPEND_UNSAFE(buf, length, 0xFFFD);
  }
  out->append(reinterpret_cast<const char*>(buf), static_cast<size_t>(length));
}

std::string Normalize(std::string_view name) {
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
    name.remove_prefix(1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
    name.remove_suffix(1);
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

UConverter* OpenConverter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status)) {
    if (converter != nullptr) ucnv_close(converter);
    return nullptr;
  }
  return converter;
}

// The encoding to use for a declared name and the ICU converter name for it; empty when the name
// asks for a guess or is unknown.
struct _Choice {
  std::string encoding;   // reported name
  std::string converter;  // ICU converter; empty for UTF-8
};

_Choice ChooseDeclared(const std::string& name, std::string_view bytes) {
  if (name.empty() || name == "unknown-8bit" || name == "unknown" || name == "auto") return {};
  if (name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii") {
    return {"utf-8", ""};
  }
  if (name == "utf-16le" || name == "unicode" || name == "ucs-2le") return {"utf-16le", "UTF-16LE"};
  if (name == "utf-16be" || name == "unicodefffe" || name == "ucs-2be") {
    return {"utf-16be", "UTF-16BE"};
  }
  if (name == "utf-16" || name == "ucs-2") {
    _EncodingGuess guess = GuessEncoding(bytes);
    if (guess.name == "utf-16be") return {"utf-16be", "UTF-16BE"};
    return {"utf-16le", "UTF-16LE"};
  }
  if (name == "gbk" || name == "cp936" || name == "windows-936" || name == "936" ||
      name == "gb2312") {
    return {name, "windows-936"};
  }
  if (UConverter* converter = OpenConverter(name)) {
    ucnv_close(converter);
    return {name, name};
  }
  return {};
}

_Choice ChooseGuessed(const std::string& guessed) {
  if (guessed == "utf-8") return {"utf-8", ""};
  if (guessed == "utf-16le") return {"utf-16le", "UTF-16LE"};
  if (guessed == "utf-16be") return {"utf-16be", "UTF-16BE"};
  return {guessed, guessed};
}

void DecodeUtf8(std::string_view bytes, bool reference, DecodedText* out) {
  out->encoding = "utf-8";
  out->unitSize = 1;
  size_t bom = BomLength(bytes, "utf-8");
  if (bom == 0 && reference) {
    out->identity = true;
    return;
  }
  out->utf8.assign(bytes.substr(bom));
  if (bom != 0) {
    out->utf8Offsets = {0, static_cast<uint32_t>(out->utf8.size())};
    out->sourceUnits = {static_cast<uint32_t>(bom), static_cast<uint32_t>(bytes.size())};
  }
}

void DecodeWithIcu(std::string_view bytes, const _Choice& choice, DecodedText* out) {
  out->encoding = choice.encoding;
  bool utf16 = choice.converter == "UTF-16LE" || choice.converter == "UTF-16BE";
  out->unitSize = utf16 ? 2 : 1;
  size_t bom = utf16 ? BomLength(bytes, choice.encoding) : 0;

  UConverter* converter = OpenConverter(choice.converter);
  if (converter == nullptr) converter = OpenConverter("gb18030");
  if (converter == nullptr) converter = OpenConverter("ISO-8859-1");  // algorithmic, always there
  if (converter == nullptr) {
    // ICU without its data: keep the bytes so that ASCII still matches.
    out->encoding = "utf-8";
    out->unitSize = 1;
    out->utf8.assign(bytes);
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);

  out->utf8.reserve(bytes.size() + bytes.size() / 2 + 16);
  COffsetMapBuilder map(out);
  const unsigned unit = out->unitSize;
  std::vector<UChar> units(kChunkUnits);
  std::vector<int32_t> offsets(kChunkUnits);
  const char* source = bytes.data() + bom;
  const char* sourceLimit = bytes.data() + bytes.size();
  uint64_t lastByte = bom;
  UChar32 lead = -1;  // a lead surrogate waiting for its trail
  uint64_t leadByte = 0;

  auto emit = [&](UChar32 c, uint64_t byte) {
    map.Add(out->utf8.size(), byte / unit);
    AppendUtf8(c, &out->utf8);
  };
  do {
    UChar* target = units.data();
    const char* callStart = source;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, units.data() + kChunkUnits, &source, sourceLimit,
                   offsets.data(), true, &status);
    auto produced = static_cast<size_t>(target - units.data());
    for (size_t k = 0; k < produced; ++k) {
      uint64_t byte =
          offsets[k] >= 0 ? static_cast<uint64_t>(callStart - bytes.data()) + offsets[k] : lastByte;
      lastByte = byte;
      UChar u = units[k];
      if (lead >= 0) {
        if (U16_IS_TRAIL(u)) {
          emit(U16_GET_SUPPLEMENTARY(lead, u), leadByte);
          lead = -1;
          continue;
        }
        emit(0xFFFD, leadByte);
        lead = -1;
      }
      if (U16_IS_LEAD(u)) {
        lead = u;
        leadByte = byte;
      } else {
        emit(U16_IS_TRAIL(u) ? 0xFFFD : u, byte);
      }
    }
  } while (status == U_BUFFER_OVERFLOW_ERROR);
  if (lead >= 0) emit(0xFFFD, leadByte);
  ucnv_close(converter);
  map.Finish(out->utf8.size(), (bytes.size() + unit - 1) / unit);
}

DecodedText DecodeImpl(std::string_view bytes, std::string_view encoding, bool reference) {
  bytes = bytes.substr(0, kMaxInput);
  DecodedText out;
  _Choice choice = ChooseDeclared(Normalize(encoding), bytes);
  if (choice.encoding.empty()) choice = ChooseGuessed(GuessEncoding(bytes).name);
  if (choice.converter.empty()) {
    DecodeUtf8(bytes, reference, &out);
  } else {
    DecodeWithIcu(bytes, choice, &out);
  }
  out.sourceUnitCount = (bytes.size() + out.unitSize - 1) / out.unitSize;
  return out;
}

}  // namespace

void DecodedText::ToSource(uint64_t offset, uint64_t length, uint64_t* srcOffset,
                           uint64_t* srcLength) const {
  if (utf8Offsets.empty()) {
    uint64_t end = std::min(offset + length, sourceUnitCount);
    *srcOffset = std::min(offset, sourceUnitCount);
    *srcLength = end - *srcOffset;
    return;
  }
  auto map = [this](uint64_t u) -> uint64_t {
    if (u >= utf8Offsets.back()) return sourceUnits.back();
    size_t i = std::upper_bound(utf8Offsets.begin(), utf8Offsets.end(), u) - utf8Offsets.begin();
    i = i == 0 ? 0 : i - 1;
    uint64_t du = utf8Offsets[i + 1] - utf8Offsets[i];
    uint64_t ds = sourceUnits[i + 1] - sourceUnits[i];
    return sourceUnits[i] + (u - utf8Offsets[i]) * ds / du;
  };
  uint64_t start = map(offset);
  uint64_t end = map(offset + length);
  *srcOffset = start;
  *srcLength = end > start ? end - start : 0;
}

DecodedText Decode(std::string_view bytes, std::string_view encoding) {
  return DecodeImpl(bytes, encoding, false);
}

DecodedText DecodeOrReference(std::string_view bytes, std::string_view encoding) {
  return DecodeImpl(bytes, encoding, true);
}

}  // namespace vndlp::text
