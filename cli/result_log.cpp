/*
 * Builds a JSON object from one device's result and the run's plan, flattens it to a line and
 * hands it to AppendLineLocked, which opens, locks and closes the file for that line alone.
 * AppendResultLog only returns a failure; RecordResult wraps it and leaves the failure in two
 * places, the recordLost flag of the result and an error line.
 */
#include "cli/result_log.h"

#include "cli/result_log_file.h"

bool AppendResultLog(const std::string& path, const DeviceResult& result, const JobPlan& plan, std::string& error)
{
    // The image this device got: the run's, or a station board's own.
    const ImageSummary* image = result.image ? &result.image->summary : nullptr;
    // Without an image the three image fields are empty strings, not absent, so each record has
    // the same keys.
    const nlohmann::json record = {
        {"schema", COutput::kSchemaVersion},
        {"time_utc", UtcTimestamp()},
        {"host", ThisHostName()},
        {"device", result.target.label},
        {"device_path", result.target.link.kind == LINK_USB ? result.target.link.usbPath
                                                            : result.target.link.serialDevice},
        {"device_serial", result.target.usbSerial},
        {"image", image ? image->name : ""},
        {"image_path", image ? image->path : ""},
        {"image_sha256", image ? image->sha256 : ""},
        {"versions_before", VersionsJson(result.before)},
        {"versions_after", VersionsJson(result.after)},
        {"result", ResultWord(plan.operation, result)},
        {"status", result.status},
        {"failure", result.failure},
        {"seconds", result.seconds},
    };
    // Line breaks inside strings are escaped, so the added one is the only one. Bytes that are not
    // valid UTF-8 are replaced; the default handler would throw and the record would be lost.
    const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Appended in one write under the file's lock: stations sharing a log
    // never interleave their lines.
    return AppendLineLocked(path, line, error);
}

void RecordResult(const std::string& path, DeviceResult& result, const JobPlan& plan, COutput& output)
{
    std::string error;
    if (AppendResultLog(path, result, plan, error))
        return;
    result.recordLost = true;
    output.Error(result.target.label, std::string("The result log has lost the record of this device (") +
                                          ResultWord(plan.operation, result) + "): " + error);
}
