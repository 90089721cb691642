#include "guards/cups/DeviceUri.h"

#include <cups/http.h>

#include <cctype>

namespace cg::cups_guard {

std::string GuardedDeviceUri(std::string_view realUri) {
  return std::string(kGuardScheme) + ":" + std::string(realUri);
}

std::string UriScheme(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    const bool ok = std::isalpha(c) != 0 ||
                    (i > 0 && (std::isdigit(c) != 0 || c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

std::optional<std::string> RealDeviceUri(std::string_view deviceUri) {
  if (UriScheme(deviceUri) != kGuardScheme) return std::nullopt;
  std::string real(deviceUri.substr(kGuardScheme.size() + 1));
  const std::string scheme = UriScheme(real);
  if (scheme.empty() || scheme == kGuardScheme) return std::nullopt;
  return real;
}

std::string UriWithoutCredentials(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || uri.substr(colon + 1, 2) != "//") return std::string(uri);
  const size_t authority = colon + 3;
  size_t end = uri.find_first_of("/?#", authority);
  if (end == std::string_view::npos) end = uri.size();
  const size_t at = uri.substr(authority, end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(uri);
  return std::string(uri.substr(0, authority)) + std::string(uri.substr(authority + at + 1));
}

std::optional<std::string> FileUriPath(std::string_view uri) {
  if (UriScheme(uri) != "file") return std::nullopt;
  const std::string text(uri);
  char scheme[32], user[256], host[256], resource[4096];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, text.c_str(), scheme, sizeof(scheme), user, sizeof(user),
                      host, sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
    return std::nullopt;
  }
  if (resource[0] != '/' || (host[0] != '\0' && std::string_view(host) != "localhost"))
    return std::nullopt;
  return std::string(resource);
}

}  // namespace cg::cups_guard
