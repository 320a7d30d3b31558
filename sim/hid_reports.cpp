/*
 * Cuts an answer into full-size reports and fills the last one up with zeros: 100 bytes give two
 * reports, the second with 36 bytes and 28 zeros.
 */
#include "sim/hid_reports.h"

#include "sim/wire_model.h"

#include <algorithm>

namespace sim {

std::vector<HidReport> AnswerReports(const std::vector<std::uint8_t>& bytes)
{
    std::vector<HidReport> reports;
    for (std::size_t start = 0; start < bytes.size(); start += kUsbReportBytes) {
        const std::size_t n = std::min(kUsbReportBytes, bytes.size() - start);
        HidReport report(kUsbReportBytes, 0);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), n, report.begin());
        reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace sim
