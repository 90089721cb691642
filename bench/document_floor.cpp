#include "bench/document_floor.h"

#include <fcntl.h>
#include <libxml/xmlreader.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

extern char** environ;

namespace bench {
namespace {

uint32_t Le(std::string_view bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// The parts a text extractor has to read: every XML part but the relationships, the manifest and
// the formatting parts no text comes from.
bool TextPart(std::string_view name) {
  if (name.size() < 4 || name.substr(name.size() - 4) != ".xml") return false;
  if (name.find("_rels/") != std::string_view::npos) return false;
  if (name.rfind("META-INF/", 0) == 0) return false;
  for (std::string_view skip : {"theme", "settings.xml", "fontTable.xml", "webSettings.xml"}) {
    if (name.find(skip) != std::string_view::npos) return false;
  }
  return true;
}

bool Inflate(std::string_view in, uint32_t size, std::string* out) {
  out->resize(size);
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(out->data());
  stream.avail_out = size;
  const int rc = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  return rc == Z_STREAM_END && stream.total_out == size;
}

int64_t WalkXml(const std::string& xml) {
  xmlTextReaderPtr reader =
      xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (reader == nullptr) return -1;
  int64_t text = 0;
  int rc;
  while ((rc = xmlTextReaderRead(reader)) == 1) {
    const int type = xmlTextReaderNodeType(reader);
    if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
      const xmlChar* value = xmlTextReaderConstValue(reader);
      if (value != nullptr)
        text += static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(value)));
    }
  }
  xmlFreeTextReader(reader);
  return rc == 0 ? text : -1;
}

}  // namespace

int64_t ZipXmlFloor(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string_view zip(bytes);
  // The end of central directory record: the last signature within the final 64 KiB + 22 bytes.
  size_t end = std::string_view::npos;
  for (size_t at = zip.size() >= 22 ? zip.size() - 22 : 0; zip.size() >= 22; --at) {
    if (Le(zip, at, 4) == 0x06054b50) {
      end = at;
      break;
    }
    if (at == 0 || zip.size() - at > 65557) break;
  }
  if (end == std::string_view::npos) {
    *error = path + ": no end of central directory";
    return -1;
  }
  const uint32_t entries = Le(zip, end + 10, 2);
  size_t at = Le(zip, end + 16, 4);
  int64_t text = 0;
  std::string part;
  for (uint32_t i = 0; i < entries; ++i) {
    if (at + 46 > zip.size() || Le(zip, at, 4) != 0x02014b50) {
      *error = path + ": damaged central directory";
      return -1;
    }
    const uint32_t method = Le(zip, at + 10, 2);
    const uint32_t packed = Le(zip, at + 20, 4);
    const uint32_t size = Le(zip, at + 24, 4);
    const uint32_t nameLength = Le(zip, at + 28, 2);
    const size_t next = at + 46 + nameLength + Le(zip, at + 30, 2) + Le(zip, at + 32, 2);
    const std::string_view name = zip.substr(at + 46, nameLength);
    const size_t local = Le(zip, at + 42, 4);
    at = next;
    if (!TextPart(name)) continue;
    if (local + 30 > zip.size()) {
      *error = path + ": damaged local header";
      return -1;
    }
    const size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
    if (data + packed > zip.size()) {
      *error = path + ": part past the end";
      return -1;
    }
    if (method == 0) {
      part.assign(zip.substr(data, packed));
    } else if (method != 8 || !Inflate(zip.substr(data, packed), size, &part)) {
      *error = path + ": cannot inflate " + std::string(name);
      return -1;
    }
    const int64_t seen = WalkXml(part);
    if (seen < 0) {
      *error = path + ": " + std::string(name) + " is not well-formed";
      return -1;
    }
    text += seen;
  }
  return text;
}

bool PdfToTextFloor(const std::string& path, std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"pdftotext", "-q", path.c_str(), "-", nullptr};
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, "pdftotext", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = std::string("cannot start pdftotext: ") + std::strerror(rc);
    return false;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "pdftotext failed on " + path;
    return false;
  }
  return true;
}

}  // namespace bench
