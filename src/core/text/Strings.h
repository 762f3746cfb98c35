#pragma once

#include <string>
#include <string_view>

namespace devlift {

// Small helpers every module shares; ASCII only, whatever the locale says.

// The text without the given blanks at either end, at its start, at its end.
std::string Trim(std::string_view text, std::string_view blanks = " \t");
std::string TrimLeft(std::string_view text, std::string_view blanks = " \t");
std::string TrimRight(std::string_view text, std::string_view blanks = " \t");
char ToLowerAscii(char c);
std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// a sorts before b, letters compared without their case.
bool LessIgnoringCase(std::string_view a, std::string_view b);
// Every "\" replaced by "/": paths written with Windows separators.
std::string ToSlashes(std::string_view path);
// The path with one "/" behind it; empty text stays empty.
std::string WithTrailingSeparator(std::string path);
// Whether the text holds a control character (below a blank, or DEL), which
// would break a line or a field wherever the text is written.
bool HasControlCharacter(std::string_view text);
// The text with each control character shown as \xNN, for a message.
std::string ShowingControlCharacters(std::string_view text);
// The last piece of a path, after its last "/" or "\"; the whole text when it has neither.
std::string FileNameOf(std::string_view path);

}  // namespace devlift
