/*
 * Turns a backend's arguments into a PrintJob, and a PrintJob into the JSON record the host is
 * asked about. ParsePrintJob checks the numbers and the device URI before it fills the job, and
 * takes the originating host out of the option string. PrintRequestJson passes each text through
 * ValidUtf8, since arguments may hold arbitrary bytes and JSON must be valid UTF-8.
 */
#include "guards/cups/PrintJob.h"

#include <cups/cups.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>

#include "guards/cups/DeviceUri.h"

namespace cg::cups_guard {
namespace {

bool PositiveNumber(const std::string& text, long* value) {
  long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up: "12x", "+3", " 3" and "" are refused, as is a number too large
  // for a long.
  if (ec != std::errc() || end != text.data() + text.size() || v <= 0) return false;
  *value = v;
  return true;
}

// The length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms of ASCII, and those above 0xF4 only
  // code points past U+10FFFF.
  if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4)) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  const auto c1 = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
  // The second byte rules out the rest: overlong forms after 0xE0 and 0xF0, surrogates after 0xED
  // (ED A0 80 would be U+D800), and values past U+10FFFF after 0xF4.
  if ((n == 3 && c == 0xE0 && c1 < 0xA0) || (n == 3 && c == 0xED && c1 > 0x9F) ||
      (n == 4 && c == 0xF0 && c1 < 0x90) || (n == 4 && c == 0xF4 && c1 > 0x8F)) {
    return 0;
  }
  return n;
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      // One replacement stands for one bad byte, and the scan resumes at the next: a text cut off
      // after E2 82 ends in two of them.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

Result<PrintJob> ParsePrintJob(const std::vector<std::string>& args, const char* deviceUri,
                               const char* printer) {
  if (args.size() != 5 && args.size() != 6) {
    return Status::InvalidArgument("usage: channelguard job-id user title copies options [file]");
  }
  PrintJob parsed;
  PrintJob* job = &parsed;
  long copies = 0;
  if (!PositiveNumber(args[0], &job->id)) {
    return Status::InvalidArgument("the job id '" + args[0] + "' is not a positive number");
  }
  // The upper bound also keeps the cast to int below from losing digits.
  if (!PositiveNumber(args[3], &copies) || copies > 100000) {
    return Status::InvalidArgument("the number of copies '" + args[3] +
                                   "' is not a positive number");
  }
  if (deviceUri == nullptr || *deviceUri == '\0')
    return Status::InvalidArgument("DEVICE_URI is not set");
  job->copies = static_cast<int>(copies);
  job->user = args[1];
  job->title = args[2];
  job->options = args[4];
  job->file = args.size() == 6 ? args[5] : "";
  job->deviceUri = deviceUri;
  job->queue = printer != nullptr ? printer : "";

  cups_option_t* options = nullptr;
  const int count = cupsParseOptions(job->options.c_str(), 0, &options);
  if (const char* host = cupsGetOption("job-originating-host-name", count, options)) {
    // Copied into the job, because the option array that `host` points into is freed next.
    job->originatingHost = host;
  }
  cupsFreeOptions(count, options);
  return parsed;
}

std::string PrintRequestJson(const PrintJob& job, const std::string& document,
                             const std::string& realUri, int64_t now) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  auto text = [&w](const char* name, const std::string& value) {
    const std::string valid = ValidUtf8(value);
    w.Key(name);
    w.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
  };
  w.StartObject();
  w.Key("event_time");
  w.Int64(now);
  text("sourceapp_account", job.user);
  if (!job.originatingHost.empty()) text("sourceapp_nickname", job.originatingHost);
  text("source_file", document);
  text("dest_file", job.title);
  text("printing_machine", job.queue);
  text("dest_url", UriWithoutCredentials(realUri));
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace cg::cups_guard
