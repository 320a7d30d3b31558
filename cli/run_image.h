// The image of a run: the file read once, checked, hashed and copied into a
// snapshot that every device of the run gets (a station takes one per
// board), with what the output and the result log say about it.
#pragma once
#include "cli/image_map.h"
#include "image/image_snapshot.h"
#include "protocol/image_evidence.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the JSON events and the result log say about an image.
struct ImageSummary {
    std::string name;
    std::string path;    // absolute
    std::string sha256;  // lower-case hex of the bytes checked and copied
    std::uint16_t crc = 0;
    bool hasCrc = false;
    int records = 0;             // as the loader counts them: through the CRC record
    std::uint64_t dataBytes = 0;  // the data bytes of those records
};

struct RunImage {
    std::shared_ptr<const CImageSnapshot> snapshot;
    // Worked out once for every device of the run: the CRC method, the
    // regions outside the CRC range.
    std::shared_ptr<const protocol::ImageEvidence> evidence;
    ImageSummary summary;
};

// One pass over an image file: the snapshot, the SHA-256 of exactly the
// bytes read, and the memory map (with `regions` the regions `inspect`
// shows; without, only the check that refuses a record past the 4 GiB end,
// in the same memory whatever the image's size). False when the file is
// refused, with the lines that say why in `refusal`. With `fileBytes`, the
// bytes read are also kept there: exactly the bytes checked and hashed.
struct TakenImage {
    std::shared_ptr<const CImageSnapshot> snapshot;
    std::string sha256;
    ImageMap map;
};
bool TakeImageFile(const std::string& path, bool regions, TakenImage& taken, std::vector<std::string>& refusal,
                   std::string* fileBytes = nullptr);

// Takes the image of a run. When `verifies` names an operation that
// verifies ("Erase-Program-Verify", "Verify"), an image that could not be
// verified is refused too: one without a CRC record, or with more regions
// outside its CRC range than the verification checks. EXIT_OK, or
// EXIT_USAGE with the lines that say why in `refusal`. (With a CRC method
// the image does not show, the regions are not checked, and their number
// does not matter.)
int TakeRunImage(const std::string& path, const char* verifies, RunImage& image, std::vector<std::string>& refusal);

// The CRC method fields of the JSON image event and of `inspect --json`:
// "crc_method" ("xmodem", "ccitt-false", "unknown"; null without
// a CRC record), "crc_computed" (the CRC of the image's bytes in the CRC
// range by each known method), "region_checks" (whether the regions
// outside the range are checked) and "crc_note" (the line said when the
// method is unknown, else null).
nlohmann::json CrcMethodJson(const protocol::ImageEvidence& evidence);
