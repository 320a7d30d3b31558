// One command line of the UI driver split into words, and the JSON strings
// its answers carry text in. A word is either a run of characters without
// blanks or a JSON string ("..." with \" \\ \n \uXXXX and the other JSON
// escapes), so that captions and texts with blanks or line breaks fit on
// one line in both directions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uidriver {

// The words of `line` (UTF-8); nullopt with `error` set when a quoted word
// is not a valid JSON string.
std::optional<std::vector<std::string>> SplitWords(std::string_view line, std::string& error);

// `text` (UTF-8) as a JSON string, quotes included; control characters,
// quotes and backslashes escaped, everything else as it is.
std::string JsonString(std::string_view text);

}  // namespace uidriver
