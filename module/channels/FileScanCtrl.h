// CFileScanCtrl: the controller of command 7 (file dispatch). A file-dispatch component asks it to
// scan one file under the channel the agent configured for that purpose (common configuration,
// section "dlp", key "scan_channel"). It decides nothing and shows nothing: on a hit it hands
// back the incident record cut down to the severity and the matched rule, as compact JSON; no
// hit, or a failed scan, leaves the reply untouched.
//
// Reply: the hit JSON is copied to the start of the reply buffer, without a terminating NUL,
// only when its length is not greater than the buffer's capacity (*replyLength, never changed);
// the caller finds its end by the JSON's own end. The rest of the buffer is left as it was.
//
// Threads: commands run on several RPC threads at once. The archive inspector holds one file at a
// time and is used under m_archiveLock; everything else belongs to one command.
#ifndef CG_CHANNELS_FILESCANCTRL_H_
#define CG_CHANNELS_FILESCANCTRL_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "archive/EncryptAttachment.h"
#include "channels/BaseCtrl.h"

namespace cg {

class CFileScanCtrl : public CBaseCtrl {
 public:
  explicit CFileScanCtrl(PolicyStore* store);

  // Answers 0 in every case; the hit JSON travels in the reply.
  uint32_t HandleCommand(uint32_t command, const uint8_t* first, uint32_t firstLength,
                         const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                         uint32_t* replyLength) override;

  // The incident record `record` with its "fields" array cut to the elements named
  // "severity_name", "matchrule_name" or "matchrule_number", in their order, as compact JSON.
  // False (and *cut untouched) when `record` is not JSON or has no "fields" array.
  static bool CutHitRecord(const std::string& record, std::string* cut);

 private:
  void Handle(uint32_t command, const uint8_t* first, uint32_t firstLength, uint8_t* reply,
              uint32_t* replyLength);
  // Asks for the password of an encrypted archive at `utf8Path` and proves it; answers the
  // password to set on the root file (empty when none was proved). The archive is read through
  // `fd`, the file as the caller opened it (-1: none open).
  std::string UnlockEncryptedArchive(const std::string& utf8Path, int fd);
  void HitStep(const vndlp::wrapper::CVnOutput& output, const RequestMap& request, uint8_t* reply,
               uint32_t* replyLength);

  std::mutex m_archiveLock;
  EncryptAttachment m_archive;
};

}  // namespace cg

#endif  // CG_CHANNELS_FILESCANCTRL_H_
