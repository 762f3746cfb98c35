#pragma once

#include <string>

namespace devlift {

// Positions count from 1; all comparisons are exact and case-sensitive.

// The text from position index to its end; 1 gives the whole text, an index
// past the end gives empty text.
std::string CopyFrom(const std::string& text, int index);

// True when text begins with prefix; an empty prefix always matches.
bool StartsWith(const std::string& text, const std::string& prefix);

// Every occurrence of oldText replaced by newText, left to right; the search
// resumes behind each inserted text, so a replacement is never searched again.
// An empty oldText changes nothing.
std::string ReplaceAll(const std::string& text, const std::string& oldText, const std::string& newText);

// The text on one line for a table cell: a line break ("\r\n", "\n" or
// "\r") and every other control character become one space each.
std::string OnOneLine(const std::string& text);

}  // namespace devlift
