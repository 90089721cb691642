// The courier's own log, LOGS/ReportCourier.log: one line per event, appended with one write(2)
// so that lines of concurrent threads never mix. Lines never hold log texts, documents' content
// or the upload address (it may carry credentials). Thread-safe.
#ifndef REPORTCOURIER_COURIERLOG_H_
#define REPORTCOURIER_COURIERLOG_H_

#include <string>
#include <string_view>

namespace reportcourier {

void SetCourierLogFile(std::string path);
void CourierLog(std::string_view line);

}  // namespace reportcourier

#endif  // REPORTCOURIER_COURIERLOG_H_
