// Path helpers of the updater. They keep no state.
#pragma once

#include <string>

// The text with all its trailing separators replaced by exactly one. An empty text stays empty,
// and a text made only of separators is returned unchanged.
std::string AvecBackslashFinal(const std::string& text);

// The name without its extension (from the last "." after the last separator to the end).
std::string SansExtension(const std::string& name);

// Moves a file; true when it moved. A move onto an existing name fails. Each path must fit the
// 256-character buffer of the move (at most 255 characters): a longer path, or one holding a
// zero character, is refused rather than cut, so that nothing else is ever moved.
bool RenommeFichier(const std::string& from, const std::string& to);
