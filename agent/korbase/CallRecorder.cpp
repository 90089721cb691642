/*
 * Turns one call into a line of JSON and appends it to a file. The two field helpers set the flag
 * that later picks number or string output. The line is complete in memory before the file is
 * opened, and the descriptor lives only for that one record.
 */
#include "CallRecorder.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "LogLine.h"
#include "Text.h"
#include "platform/FdIo.h"
#include "platform/Paths.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace korbase {

RecordField TextField(std::string name, std::string_view text) {
  RecordField f;
  f.name = std::move(name);
  // Repaired here because rapidjson's writer does not check the encoding by default.
  f.text = ValidUtf8(text);
  return f;
}

RecordField NumberField(std::string name, int64_t number) {
  RecordField f;
  f.name = std::move(name);
  f.isNumber = true;
  f.number = number;
  return f;
}

bool RecordCall(const std::string& file, std::string_view op,
                const std::vector<RecordField>& fields) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("op");
  writer.String(op.data(), rapidjson::SizeType(op.size()));
  for (const RecordField& f : fields) {
    writer.Key(f.name.c_str(), rapidjson::SizeType(f.name.size()));
    if (f.isNumber) {
      writer.Int64(f.number);
    } else {
      writer.String(f.text.c_str(), rapidjson::SizeType(f.text.size()));
    }
  }
  writer.EndObject();
  std::string line(buffer.GetString(), buffer.GetSize());
  // The newline joins the buffer so that the record and its end are handed over together.
  line += '\n';

  int fd = OpenForAppend(file);
  if (fd < 0) return false;
  const bool written = cg::platform::WriteAll(fd, line);
  close(fd);
  return written;
}

}  // namespace korbase
