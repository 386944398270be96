/*
 * Gives tests temporary folders, environment variables that are put back, file and shell helpers,
 * a path into the corpus of archives, and repeatable sample text. Folders and variables are tied
 * to the lifetime of an object, so their clean-up also runs when a test returns early. ReadFile,
 * WriteFile and TempDir throw on failure to open or create, while the shell helpers report it as
 * -1. The environment belongs to the whole process, so scopes on the same variable must end in
 * reverse order.
 */
#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir()
{
    // mkdtemp writes the final name over the XXXXXX, so it needs a buffer of its own that can be
    // changed.
    std::string tmpl = (fs::temp_directory_path() / "rztest-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so they can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Access is added before the iterator steps into the folder, since it could not list it
        // otherwise. Links are skipped because changing permissions through one would alter its
        // target, perhaps outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
{
    // Copied before Apply, as setenv may invalidate the pointer from getenv. A variable that was
    // unset leaves old_ empty, and the destructor then unsets it again.
    if (const char* old = std::getenv(name))
        old_ = old;
    Apply(name, value);
}

ScopedEnv::~ScopedEnv()
{
    Apply(name_, old_);
}

void ScopedEnv::Apply(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
    // The C library caches the zone, so a new TZ might go unnoticed without this.
    if (std::string_view(name) == "TZ")
        ::tzset();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
    fs::path p(path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    // Looks at the link itself, so a dangling link exists; an error such as a folder that may not
    // be searched gives false.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

int Run(const std::string& commandLine)
{
    const int status = std::system(commandLine.c_str());
    if (status == -1)
        return -1;
    // A command ended by a signal has no exit code and gives -1, like one that could not be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RunOutput(const std::string& commandLine, int* status)
{
    std::string out;
    FILE* p = ::popen(commandLine.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // Closed only after reading to the end, so the command can write all its output; pclose then
    // waits for its exit status.
    const int rc = ::pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool HaveTool(const std::string& program)
{
    return Run("command -v " + Quote(program) + " >/dev/null 2>&1") == 0;
}

std::string SevenZip()
{
    if (HaveTool("7zz"))
        return "7zz";
    return HaveTool("7z") ? "7z" : "";
}

std::string Quote(const std::string& text)
{
    std::string q = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

namespace {

// The environment variable of the same name wins over the folder set at configure time.
std::string CorpusDir()
{
    const char* dir = std::getenv("REZ_CORPUS_DIR");
    return dir && *dir ? dir : REZ_CORPUS_DIR;
}

}  // namespace

std::string CorpusPath(const std::string& relative)
{
    return CorpusDir() + "/" + relative;
}

bool HaveCorpus()
{
    // Looked up once per process: a later change of REZ_CORPUS_DIR moves CorpusPath but not this
    // answer.
    static const bool present = std::filesystem::is_regular_file(CorpusPath("MANIFEST.tsv"));
    return present;
}

const char* const kCorpusMissing =
    "the corpus of archives made by other tools is absent: it is a folder kept beside the "
    "repository (../shared/corpus), not in it. Point REZ_CORPUS_DIR (CMake option or "
    "environment variable) at a copy to run this test; README.md says more.";

std::string PseudoText(size_t size, std::uint32_t seed)
{
    static const char* const words[] = {"archive ", "mise ",    "à ",  "jour ", "VELDO ", "zip ",
                                        "données ", "fichier ", "le ", "de ",   "\n",     "42 "};
    std::string s;
    s.reserve(size + 16);
    // The + 1 turns seed 0 into 1; from 0 the shifts below would yield 0 for ever.
    std::uint32_t x = seed * 2654435761u + 1;
    while (s.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s += words[x % (sizeof words / sizeof words[0])];
    }
    // Cuts the last word to the exact size, possibly inside a two-byte letter, so the end need not
    // be valid UTF-8.
    s.resize(size);
    return s;
}

std::string MixedText(size_t size, std::uint32_t seed)
{
    std::string s = PseudoText(size, seed);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < s.size(); i += 3) {
        x = x * 1103515245u + 12345u;
        // Changes every third byte by the top six bits of x (0 to 63), as the low bits of such a
        // generator repeat quickly.
        s[i] = static_cast<char>(s[i] ^ (x >> 26));
    }
    return s;
}

}  // namespace testsupport
