// Device URIs of guarded queues. A guarded queue's device is "channelguard:" followed by the
// queue's real device URI, so the real URI is kept whole inside the guarded one and unguarding
// gives it back byte for byte.
#ifndef CG_GUARDS_CUPS_DEVICEURI_H_
#define CG_GUARDS_CUPS_DEVICEURI_H_

#include <optional>
#include <string>
#include <string_view>

namespace cg::cups_guard {

inline constexpr std::string_view kGuardScheme = "channelguard";

// "channelguard:" + realUri.
std::string GuardedDeviceUri(std::string_view realUri);

// The real URI inside a guarded one; nullopt when `deviceUri` is not "channelguard:" followed by
// a URI with a scheme of its own (other than ours: a queue never wraps itself).
std::optional<std::string> RealDeviceUri(std::string_view deviceUri);

// The scheme of a URI, lower-cased: a letter, then letters, digits, '+', '-' or '.'; "" when the
// URI has none. A scheme is a file name in CUPS's backend folder, so nothing else passes.
std::string UriScheme(std::string_view uri);

// The URI with any user-info ("user:password@") taken out, for logs, status lines and incidents.
std::string UriWithoutCredentials(std::string_view uri);

// The local path of a "file:" URI ("file:///var/out/job.prn" or "file:/var/out/job.prn"), with
// %-escapes decoded; nullopt when the URI is not a file URI or its path is not absolute.
std::optional<std::string> FileUriPath(std::string_view uri);

}  // namespace cg::cups_guard

#endif  // CG_GUARDS_CUPS_DEVICEURI_H_
