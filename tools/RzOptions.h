// Command-line parsing of rezireri. Kept apart from the engine so the grammar stays readable.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

enum class TRzCommand { None, List, Test, Extract, Help, Version };

enum class TRzOverwrite { Ask, Always, Never };

struct TRzOptions {
    TRzCommand Command = TRzCommand::None;
    std::string Archive;
    std::vector<std::string> Masks;  // empty: every item
    std::vector<std::string> Exclusions;
    std::string Directory;   // -d; empty: the current folder
    bool JunkPaths = false;  // -j
    TRzOverwrite Overwrite = TRzOverwrite::Ask;
    bool HavePassword = false;  // -P or REZIRERI_PASSWORD
    std::string Password;
    bool IgnoreCase = false;  // -C: masks match without regard to case
    std::string NameCharset;  // -O: the charset of names stored without the UTF-8 mark
    bool Quiet = false;       // -q
    bool Verbose = false;     // -v: more columns in l, the engine's detail of each error
    bool ToStdout = false;    // x -p: the items' data to standard output, nothing else there
    bool NamesOnly = false;   // l -1: one name a line
    bool Json = false;        // l --json: one JSON array of the items
};

// A command line that makes no sense; the text says why.
class ERzUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses argv[1..]. envPassword is the value of REZIRERI_PASSWORD, or null when unset; -P wins
// over it.
TRzOptions RzParseOptions(const std::vector<std::string>& args, const char* envPassword);

// The whole help, and only its synopsis with a pointer to --help (for a wrong command line).
extern const char* const RzUsageText;
extern const char* const RzUsageLines;
