// The masks of the command line, matched as unzip matches its wildcards: against the whole
// stored path, "*" crossing folders.
#pragma once

#include <string>

// Whether Mask matches the whole of Name. "*" matches any run of characters, "/" included; "?"
// one character; "[...]" one character of a set ("a-z" ranges, "!" or "^" first to negate);
// "\" takes the next character as it is. Case counts unless IgnoreCase (ASCII letters).
bool RzMaskMatches(const std::string& Mask, const std::string& Name, bool IgnoreCase);
