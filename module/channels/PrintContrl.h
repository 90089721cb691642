// CPrintContrl: the controller of command 1. The print hook calls it before a job is released,
// with the path of the document being printed, or with the job's text when the hook has no
// document file ("source_file" is "NO FILE"). Big documents pass unscanned.
#ifndef CG_CHANNELS_PRINTCONTRL_H_
#define CG_CHANNELS_PRINTCONTRL_H_

#include <string>

#include "channels/BaseCtrl.h"

namespace cg {

class CPrintContrl : public CBaseCtrl {
 public:
  explicit CPrintContrl(PolicyStore* store);

  // Writes the decision byte into reply[0] when reply is present and *replyLength is at least 2;
  // the length is never changed. Answers 0.
  uint32_t HandleCommand(uint32_t command, const uint8_t* first, uint32_t firstLength,
                         const uint8_t* second, uint32_t secondLength, uint8_t* reply,
                         uint32_t* replyLength) override;

 private:
  void Handle(const uint8_t* first, uint32_t firstLength, const uint8_t* second,
              uint32_t secondLength, uint8_t* reply, uint32_t* replyLength);
};

}  // namespace cg

#endif  // CG_CHANNELS_PRINTCONTRL_H_
