#include "guards/cups/CupsQueues.h"

#include <cups/cups.h>
#include <sys/stat.h>

#include <ctime>

#include <fstream>
#include <sstream>

#include "guards/cups/DeviceUri.h"
#include "platform/Paths.h"

namespace cg::cups_guard {
namespace {

std::string PrinterUri(const std::string& queue) {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                   "/printers/%s", queue.c_str());
  return uri;
}

std::string LastCupsError() {
  const char* text = cupsLastErrorString();
  return text != nullptr && *text != '\0' ? text : "the scheduler did not answer";
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::vector<CupsQueue>> ListQueues() {
  std::vector<CupsQueue> queues;
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  static const char* const kWanted[] = {"printer-name", "device-uri"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                kWanted);
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  if (response == nullptr || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    if (response != nullptr && cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {  // no queues at all
      ippDelete(response);
      return queues;
    }
    Status failed = Status::Unavailable(LastCupsError());
    ippDelete(response);
    return failed;
  }
  CupsQueue current;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
       a = ippNextAttribute(response)) {
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER) {
      if (!current.name.empty()) queues.push_back(current);
      current = {};
      continue;
    }
    const char* name = ippGetName(a);
    if (name == nullptr) continue;
    if (std::string_view(name) == "printer-name") current.name = ippGetString(a, 0, nullptr);
    if (std::string_view(name) == "device-uri") current.deviceUri = ippGetString(a, 0, nullptr);
  }
  if (!current.name.empty()) queues.push_back(current);
  ippDelete(response);
  return queues;
}

std::optional<std::string> PrintersConfDeviceUri(std::string_view printersConf,
                                                 std::string_view queue) {
  bool inQueue = false;
  size_t start = 0;
  while (start < printersConf.size()) {
    size_t end = printersConf.find('\n', start);
    if (end == std::string_view::npos) end = printersConf.size();
    const std::string_view line = Trim(printersConf.substr(start, end - start));
    start = end + 1;
    if (line.starts_with("<Printer ") || line.starts_with("<DefaultPrinter ")) {
      const size_t space = line.find(' ');
      inQueue =
          line.back() == '>' && Trim(line.substr(space + 1, line.size() - space - 2)) == queue;
    } else if (line.starts_with("</")) {
      inQueue = false;
    } else if (inQueue && line.starts_with("DeviceURI ")) {
      return std::string(Trim(line.substr(10)));
    }
  }
  return std::nullopt;
}

Result<std::string> QueueDeviceUri(const std::string& queue, const std::string& serverRoot) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  const std::string printer = PrinterUri(queue);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer.c_str());
  static const char* const kWanted[] = {"device-uri", "printer-config-change-time"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                kWanted);
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  ipp_attribute_t* attr = response != nullptr && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE
                              ? ippFindAttribute(response, "device-uri", IPP_TAG_URI)
                              : nullptr;
  if (attr == nullptr) {
    Status failed = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND
                        ? Status::NotFound("no queue named " + queue)
                        : Status::Unavailable(LastCupsError());
    ippDelete(response);
    return failed;
  }
  const std::string uri = ippGetString(attr, 0, nullptr);
  ipp_attribute_t* changed =
      ippFindAttribute(response, "printer-config-change-time", IPP_TAG_INTEGER);
  const time_t changeTime = changed != nullptr ? ippGetInteger(changed, 0) : 0;
  ippDelete(response);
  // CUPS takes user-info only out of "scheme://user:pw@host" URIs, never out of a guarded one.
  const size_t colon = uri.find(':');
  if (RealDeviceUri(uri) || colon == std::string::npos || uri.compare(colon, 3, "://") != 0)
    return uri;

  const std::string conf = cg::platform::JoinPath(serverRoot, "printers.conf");
  std::ifstream in(conf, std::ios::binary);
  if (!in) {
    return Status::PermissionDenied(
        "cannot read " + conf + " (the queue's whole device URI stands only there; run as root)");
  }
  std::ostringstream text;
  text << in.rdbuf();
  struct stat st {};
  const bool saved = ::stat(conf.c_str(), &st) == 0 && st.st_mtime >= changeTime;
  const auto configured = PrintersConfDeviceUri(text.str(), queue);
  if (!saved || !configured || UriWithoutCredentials(*configured) != uri) {
    return Status::Unavailable("CUPS has not saved the latest change of " + queue + " in " + conf +
                               " yet; try again in a minute");
  }
  return *configured;
}

Status SetQueueDeviceUri(const std::string& queue, const std::string& uri) {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
  const std::string printer = PrinterUri(queue);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri.c_str());
  ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/"));
  if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return Status::Unavailable(LastCupsError());
  return Status::Ok();
}

}  // namespace cg::cups_guard
