/*
 * Holds the help texts and turns the argument list into a TRzOptions, or throws ERzUsage with the
 * reason. RzParseOptions first looks for a request for help or version, then takes the command
 * from the first argument, and then walks the rest, sorting each word into an option, the archive,
 * a mask or an exclusion. Conflicts between options and commands are judged only after the walk,
 * from flags gathered on the way, so the order of the options does not matter to them.
 */
#include "tools/RzOptions.h"

// A macro rather than a constant, because the compiler joins adjacent string literals only: both
// texts below are built from it and so show the same synopsis.
#define REZ_USAGE_LINES                                                                            \
    "Usage: rezireri l [-C] [-O CHARSET] [-v|-1|--json] ARCHIVE [MASK ...] [-x MASK ...]\n"        \
    "       rezireri t [-C] [-O CHARSET] [-q] [-v] [-P PASSWORD] ARCHIVE [MASK ...] "              \
    "[-x MASK ...]\n"                                                                              \
    "       rezireri x [-d DIR] [-j] [-o|-n] [-p] [-C] [-O CHARSET] [-q] [-v] [-P PASSWORD]\n"     \
    "                  ARCHIVE [MASK ...] [-x MASK ...]\n"                                         \
    "       rezireri --help | --version\n"

const char* const RzUsageLines = REZ_USAGE_LINES "Try 'rezireri --help' for more.\n";

// Nothing ties this text to the parser, so an option added to or changed in RzParseOptions has to
// be changed here by hand.
const char* const RzUsageText = REZ_USAGE_LINES
    "\n"
    "Commands:\n"
    "  l   list the items: sizes, method, CRC-32, date and time, name\n"
    "  t   test every item and report the ones that fail\n"
    "  x   extract the items\n"
    "\n"
    "Options:\n"
    "  -C           masks match without regard to case\n"
    "  -O CHARSET   read names stored without the UTF-8 mark in CHARSET (any name that\n"
    "               iconv knows: CP932, CP866, CP1251, ISO-8859-2 ...) instead of the\n"
    "               code page guessed from the locale\n"
    "  -d DIR       extract under DIR (created when missing) instead of the current folder\n"
    "  -j           junk paths: keep only the last name component of each item\n"
    "  -o           overwrite existing files without asking\n"
    "  -p           x: write the items' data to standard output, one after the other,\n"
    "               and nothing else there (messages go to standard error)\n"
    "  -1           l: one name a line, nothing else\n"
    "  --json       l: a JSON array of the items (name, sizes, method, CRC-32, time in\n"
    "               UTC, mode, link target, encrypted)\n"
    "  -n           never overwrite existing files\n"
    "  -P PASSWORD  password of encrypted items. Other users can see it in the process\n"
    "               list; prefer the environment variable REZIRERI_PASSWORD, or let\n"
    "               rezireri ask for it on the terminal\n"
    "  -q           quiet: print nothing but errors\n"
    "  -v           list: add attributes and the encryption flag; t and x: add the\n"
    "               engine's own detail to each error\n"
    "  -x MASK ...  leave out the items that match these masks\n"
    "\n"
    "A mask matches the whole stored path, case counting (-C: not): * matches any run of\n"
    "characters, / included, ? one character, [...] one of a set. Without -o or -n,\n"
    "rezireri asks before it replaces a file, and keeps the file when nobody can answer.\n"
    "A split archive (update.z01, ..., update.zip) is opened by any of its parts; a missing\n"
    "part or disk is asked for on the terminal. A compressed tar (.tar.gz, .tgz, .tar.bz2,\n"
    ".tbz2) shows the items of its tar archive. An ARCHIVE of \"-\" is read from standard\n"
    "input. Exit status: 0 every item handled, 1 some item failed, 2 the archive could not\n"
    "be opened, a part of a split archive was missing with nobody to ask, or the command\n"
    "line is wrong; 128 plus\n"
    "the signal's number when SIGHUP, SIGINT or SIGTERM stopped it.\n";

namespace {

// The match is exact and counts case. None stands for an unknown word, which RzParseOptions turns
// into an ERzUsage.
TRzCommand CommandOf(const std::string& word)
{
    if (word == "l" || word == "list")
        return TRzCommand::List;
    if (word == "t" || word == "test")
        return TRzCommand::Test;
    if (word == "x" || word == "extract")
        return TRzCommand::Extract;
    return TRzCommand::None;
}

}  // namespace

TRzOptions RzParseOptions(const std::vector<std::string>& args, const char* envPassword)
{
    TRzOptions opts;
    // --help and --version win wherever they stand, as users type them after a failed try.
    for (const auto& a : args) {
        // Words after "--" are names, so a file called "--help" can still be given there.
        if (a == "--")
            break;
        if (a == "--help" || a == "-h") {
            opts.Command = TRzCommand::Help;
            return opts;
        }
        if (a == "--version") {
            opts.Command = TRzCommand::Version;
            return opts;
        }
    }
    if (args.empty())
        throw ERzUsage("no command given");
    // The command has to be the first argument; an option placed before it is reported as an
    // unknown command.
    opts.Command = CommandOf(args[0]);
    if (opts.Command == TRzCommand::None)
        throw ERzUsage("unknown command '" + args[0] + "'");
    // An empty variable counts as unset. This runs before the walk over the arguments, so that a
    // -P found there replaces the value.
    if (envPassword && *envPassword) {
        opts.HavePassword = true;
        opts.Password = envPassword;
    }

    // Overwrite keeps only the last of -o and -n, so these two remember that both were seen.
    bool haveO = false, haveN = false;
    bool excluding = false;  // after -x every plain argument is an exclusion
    bool onlyNames = false;  // after --
    bool extractOnly = false;
    bool listOnly = false;
    // The first plain word is the archive, and an empty opts.Archive means that none was seen yet.
    // "x a.zip *.txt -x b*" gives the archive a.zip, the mask *.txt and the exclusion b*.
    auto positional = [&](const std::string& a) {
        if (opts.Archive.empty())
            opts.Archive = a;
        else if (excluding)
            opts.Exclusions.push_back(a);
        else
            opts.Masks.push_back(a);
    };

    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is shorter than two characters and so counts as a plain word, which lets it
        // name standard input as the archive. An empty word is refused, since as an archive it
        // would look like none given.
        if (onlyNames || a.size() < 2 || a[0] != '-') {
            if (a.empty())
                throw ERzUsage("empty argument");
            positional(a);
            continue;
        }
        // Only the reading of dashes changes here; excluding keeps its state, so in "a.zip -x --
        // -old" the word "-old" is an exclusion.
        if (a == "--") {
            onlyNames = true;
            continue;
        }
        if (a == "--json") {
            opts.Json = true;
            listOnly = true;
            continue;
        }
        if (a[1] == '-')
            throw ERzUsage("unknown option '" + a + "'");
        // A bundle of one-letter flags; -d and -P take the rest of the word or the next one.
        for (size_t k = 1; k < a.size(); ++k) {
            const char c = a[k];
            // "-dout" and "-d out" give the same value, and "-jd out" sets -j first. A following
            // word is taken whatever it looks like, even with a leading dash, and ++i keeps the
            // outer loop from reading it again.
            if (c == 'd' || c == 'P' || c == 'O') {
                std::string value;
                if (k + 1 < a.size())
                    value = a.substr(k + 1);
                else if (i + 1 < args.size())
                    value = args[++i];
                else
                    throw ERzUsage(std::string("option -") + c + " needs a value");
                if (value.empty())
                    throw ERzUsage(std::string("option -") + c + " needs a value");
                if (c == 'd') {
                    opts.Directory = value;
                    extractOnly = true;
                } else if (c == 'O') {
                    opts.NameCharset = value;
                } else {
                    opts.Password = value;
                    opts.HavePassword = true;
                }
                // Leaves the loop over the letters, as the rest of the word was the value. The
                // breaks in the switch below leave only the switch, and the next letter follows.
                break;
            }
            switch (c) {
            case 'j':
                opts.JunkPaths = true;
                extractOnly = true;
                break;
            case 'o':
                haveO = true;
                opts.Overwrite = TRzOverwrite::Always;
                extractOnly = true;
                break;
            case 'n':
                haveN = true;
                opts.Overwrite = TRzOverwrite::Never;
                extractOnly = true;
                break;
            case 'p':
                opts.ToStdout = true;
                extractOnly = true;
                break;
            case '1':
                opts.NamesOnly = true;
                listOnly = true;
                break;
            case 'C': opts.IgnoreCase = true; break;
            case 'q': opts.Quiet = true; break;
            case 'v': opts.Verbose = true; break;
            case 'x':
                // Without an archive the first exclusion would be taken for its name. Once set,
                // excluding holds to the end of the line, so masks that select must stand before
                // -x.
                if (opts.Archive.empty())
                    throw ERzUsage("-x must follow the archive name");
                excluding = true;
                break;
            default: throw ERzUsage(std::string("unknown option '-") + c + "'");
            }
        }
    }

    if (opts.Archive.empty())
        throw ERzUsage("no archive given");
    if (haveO && haveN)
        throw ERzUsage("-o and -n exclude each other");
    if (excluding && opts.Exclusions.empty())
        throw ERzUsage("-x needs at least one mask");
    // One flag covers the whole group, so the message lists every option of it instead of the one
    // given.
    if (extractOnly && opts.Command != TRzCommand::Extract)
        throw ERzUsage("-d, -j, -o, -n and -p apply to x only");
    if (listOnly && opts.Command != TRzCommand::List)
        throw ERzUsage("-1 and --json apply to l only");
    if (opts.NamesOnly && opts.Json)
        throw ERzUsage("-1 and --json exclude each other");
    // An empty Directory proves that -d was not given, because an empty value for it was refused
    // above.
    if (opts.ToStdout && (!opts.Directory.empty() || opts.JunkPaths || haveO || haveN))
        throw ERzUsage("-p writes to standard output: -d, -j, -o and -n do not apply");
    return opts;
}
