// The print guard's own pieces on their inputs: device URIs of guarded queues, the [print]
// settings, CUPS's printers.conf and request root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "guards/cups/CupsQueues.h"
#include "guards/cups/DeviceUri.h"
#include "guards/cups/JobDocuments.h"
#include "guards/cups/PrintGuardSettings.h"
#include "guards/cups/PrintJob.h"
#include "guards/cups/SavedDeviceUris.h"
#include "tests/testutil/TempDir.h"

namespace cg::cups_guard {
namespace {

using cg::testing::TempDir;

// Feeds the print guard's parsers and its store of saved device URIs literal inputs and compares
// the exact results, with no host or CUPS running. A guarded queue's device is the real URI behind
// a channelguard: prefix, and the tests follow that URI through unwrapping, log-style stripping of
// credentials, the job record, printers.conf and the saved copy. Optional results use nullopt for
// "not ours" or "not found", while the job parser and Save report failure through a status. Tests
// that need files work in a TempDir of their own, so they share no state and can run in any order.
TEST(PrintGuardDeviceUri, TheRealUriComesOutWholeAndCredentialsNeverInLogs) {
  struct Case {
    const char* name;
    const char* device;
    std::optional<std::string> real;
  } cases[] = {
      {"ipp", "channelguard:ipp://printer.local/ipp/print", "ipp://printer.local/ipp/print"},
      {"file", "channelguard:file:///var/out/a.prn", "file:///var/out/a.prn"},
      {"socket", "channelguard:socket://10.0.0.7:9100", "socket://10.0.0.7:9100"},
      {"scheme in capitals", "ChannelGuard:IPP://h/p", "IPP://h/p"},
      {"not guarded", "ipp://printer.local/ipp/print", std::nullopt},
      {"nothing wrapped", "channelguard:", std::nullopt},
      {"wrapped without a scheme", "channelguard:/dev/lp0", std::nullopt},
      {"a scheme that is a path", "channelguard:../../bin/sh:x", std::nullopt},
      {"wrapping itself", "channelguard:channelguard:ipp://h/p", std::nullopt},
  };
  // Compares optionals, so a rejected device must give nullopt and not an empty string. The row's
  // name tells which input failed.
  for (const auto& c : cases) EXPECT_EQ(RealDeviceUri(c.device), c.real) << c.name;

  // Credentials end at the last @ before the path. Here bob:pw@ goes, but the @ in the query x=a@b
  // stays.
  EXPECT_EQ(UriWithoutCredentials("ipp://bob:pw@h:631/p?x=a@b"), "ipp://h:631/p?x=a@b");
  // A password may hold an @ itself: cutting at the first one would leave ss@server and leak half
  // the password.
  EXPECT_EQ(UriWithoutCredentials("smb://DOM;bob:p@ss@server/q"), "smb://server/q");
  // Three slashes mean an empty host part, so the @ belongs to the path and nothing is cut.
  EXPECT_EQ(UriWithoutCredentials("file:///a@b"), "file:///a@b");
  EXPECT_EQ(GuardedDeviceUri("ipp://h/p"), "channelguard:ipp://h/p");
}

TEST(PrintGuardDeviceUri, FileDevicesNameLocalAbsolutePaths) {
  // Percent escapes are decoded, since the result is used as a path on disk: a%20b becomes "a b".
  EXPECT_EQ(FileUriPath("file:///var/out/a%20b.prn"), "/var/out/a b.prn");
  EXPECT_EQ(FileUriPath("file:/dev/null"), "/dev/null");
  EXPECT_EQ(FileUriPath("file://localhost/tmp/x"), "/tmp/x");
  // A file on another host has no local path, so it gives nullopt, just as a scheme other than
  // file does.
  EXPECT_EQ(FileUriPath("file://otherhost/tmp/x"), std::nullopt);
  EXPECT_EQ(FileUriPath("ipp://h/p"), std::nullopt);
}

TEST(PrintGuardSettings, UnreachableIsHoldUnlessSaidOtherwise) {
  struct Case {
    const char* name;
    const char* conf;
    WhenUnreachable expected;
    bool warned;
  } cases[] = {
      {"absent", "[base]\npopup_enabled = 1\n", WhenUnreachable::kHold, false},
      {"cancel", "[print]\nunreachable = cancel\n", WhenUnreachable::kCancel, false},
      {"pass, spaced and CRLF", "[print]\r\n  unreachable=pass  \r\n", WhenUnreachable::kPass,
       false},
      {"in another section", "[dlp]\nunreachable = pass\n", WhenUnreachable::kHold, false},
      {"commented out", "[print]\n# unreachable = pass\n", WhenUnreachable::kHold, false},
      {"unknown value", "[print]\nunreachable = pass\nunreachable = maybe\n",
       WhenUnreachable::kHold, true},
  };
  for (const auto& c : cases) {
    // A fresh list for each row, so one row's warning cannot satisfy the next. In the last row the
    // unknown "maybe" also undoes the valid "pass" before it: the result falls back to hold, with
    // a warning.
    std::vector<std::string> warnings;
    EXPECT_EQ(ParsePrintGuardSettings(c.conf, &warnings).unreachable, c.expected) << c.name;
    EXPECT_EQ(!warnings.empty(), c.warned) << c.name;
  }
}

TEST(PrintGuardJob, ArgumentsAndTheRequestRecord) {
  // Arguments come in CUPS backend order: job id, user, title, copies, options and an optional
  // file. The \xff in the title is not valid UTF-8, so the JSON below must carry U+FFFD (EF BF BD)
  // in its place.
  Result<PrintJob> parsed = ParsePrintJob(
      {"42", "alice", "Q3 \xff report", "2", "job-originating-host-name=ws7.example number-up=1"},
      "channelguard:ipp://u:pw@h/p", "office");
  ASSERT_TRUE(parsed.ok()) << parsed.status().ToString();
  const PrintJob& job = *parsed;
  EXPECT_EQ(job.id, 42);
  EXPECT_EQ(job.copies, 2);
  EXPECT_EQ(job.originatingHost, "ws7.example");
  // With five arguments there is no file; CUPS then hands the document over on standard input.
  EXPECT_EQ(job.file, "");
  // The real URI goes in with its password and must come out as dest_url without it. The time is a
  // parameter, which keeps the expected text fixed.
  EXPECT_EQ(
      PrintRequestJson(job, "/var/spool/cups/d00042-001", "ipp://u:pw@h/p", 1700000000),
      "{\"event_time\":1700000000,\"sourceapp_account\":\"alice\",\"sourceapp_nickname\":\"ws7.example\","
      "\"source_file\":\"/var/spool/cups/d00042-001\",\"dest_file\":\"Q3 \xEF\xBF\xBD report\","
      "\"printing_machine\":\"office\",\"dest_url\":\"ipp://h/p\"}");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* device;
  } bad[] = {
      {"too few", {"1", "u", "t", "1"}, "channelguard:ipp://h/p"},
      {"job id not a number", {"x1", "u", "t", "1", ""}, "channelguard:ipp://h/p"},
      {"no copies", {"1", "u", "t", "0", ""}, "channelguard:ipp://h/p"},
      {"no device", {"1", "u", "t", "1", ""}, nullptr},
  };
  // Each row breaks one rule and keeps the rest valid, so a refusal can be traced to that rule.
  // The nullptr row is a job started without a device URI.
  for (const auto& c : bad) {
    EXPECT_FALSE(ParsePrintJob(c.args, c.device, "q").ok()) << c.name;
  }
}

TEST(PrintGuardJob, OriginalDocumentsAreTheJobsOwnInOrder) {
  TempDir root;
  for (const char* name : {"d00042-002", "d00042-001", "d00042-010", "d00420-001", "d00042-01",
                           "c00042", "d000042-001", "d00042-003x"}) {
    // Three names fit job 42. The near misses are another job's number (00420), a two-digit
    // document number, another first letter, a six-digit 000042 and a trailing x.
    root.Write(name, "x");
  }
  // Well-formed names that are not regular files must be skipped. Following the link would hand
  // job 420's document to job 42.
  std::filesystem::create_symlink(root.Sub("d00420-001"), root.Sub("d00042-004"));
  std::filesystem::create_directory(root.Sub("d00042-005"));
  // Five digits are the least width of the job number, not a fixed one, so 123456 is written out
  // in full.
  root.Write("d123456-001", "big job id");
  EXPECT_EQ(OriginalDocuments(root.path(), 42),
            (std::vector<std::string>{root.Sub("d00042-001"), root.Sub("d00042-002"),
                                      root.Sub("d00042-010")}));
  EXPECT_EQ(OriginalDocuments(root.path(), 123456),
            std::vector<std::string>{root.Sub("d123456-001")});
  EXPECT_TRUE(OriginalDocuments(root.Sub("missing"), 42).empty());
}

TEST(PrintGuardQueues, PrintersConfNamesEachQueuesDevice) {
  const char* conf =
      "# Printer configuration file\n"
      "<DefaultPrinter office>\nInfo Office\nDeviceURI ipp://bob:pw@h/ipp/print\n</DefaultPrinter>\n"
      "<Printer office2>\nDeviceURI file:///tmp/o2.prn\n</Printer>\n"
      "<Printer empty>\nInfo no device\n</Printer>\n";
  // The default queue stands in a DefaultPrinter block, which has to count like a Printer block.
  EXPECT_EQ(PrintersConfDeviceUri(conf, "office"), "ipp://bob:pw@h/ipp/print");
  EXPECT_EQ(PrintersConfDeviceUri(conf, "office2"), "file:///tmp/o2.prn");
  EXPECT_EQ(PrintersConfDeviceUri(conf, "empty"), std::nullopt);
  // Queue names match whole: "offic" must not find "office", nor "office" the block of "office2".
  EXPECT_EQ(PrintersConfDeviceUri(conf, "offic"), std::nullopt);
}

TEST(PrintGuardQueues, SavedUrisAreRootOnlyAndMatchTheShownUri) {
  TempDir state;
  // The folder does not exist yet; Save has to create it with the right mode.
  SavedDeviceUris saved(state.Sub("print-guard"));
  const Status kept = saved.Save("office", "ipp://bob:pw@h/p");
  ASSERT_TRUE(kept.ok()) << kept.ToString();
  struct stat st {};
  ASSERT_EQ(stat(state.Sub("print-guard").c_str(), &st), 0);
  // The mask 07777 keeps the set-id and sticky bits in the comparison, so extra bits would fail it
  // too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(state.Sub("print-guard/office").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Looked up by queue name and the URI without credentials; the answer is the full URI with them.
  EXPECT_EQ(saved.Find("office", "ipp://h/p"), "ipp://bob:pw@h/p");
  EXPECT_EQ(saved.Find("office", "ipp://other/p"), std::nullopt);  // the queue changed since
  EXPECT_EQ(saved.Find("office2", "ipp://h/p"), std::nullopt);
  // A queue name becomes a file name, so names that are empty, mean a folder or hold a slash are
  // refused on saving and on finding alike.
  for (const char* bad : {"", ".", "..", "../office", "a/b"}) {
    EXPECT_FALSE(saved.Save(bad, "ipp://u:p@h/p").ok()) << bad;
    EXPECT_EQ(saved.Find(bad, "ipp://h/p"), std::nullopt) << bad;
  }
  saved.Forget("office");
  EXPECT_EQ(saved.Find("office", "ipp://h/p"), std::nullopt);
}

}  // namespace
}  // namespace cg::cups_guard
