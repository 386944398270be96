// Helpers shared by the tests: scratch folders, files, and running the peer tools that make
// fixtures (zip, 7z, python3, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable (or unsets it, given nullopt) for the life of the object, then puts
// back what was there, also when an assertion leaves the test early. A change of TZ reaches the
// C library's time functions both ways.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void Apply(const char* name, const std::optional<std::string>& value);

    const char* name_;
    std::optional<std::string> old_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);

// Runs a shell command line; returns its exit status (or -1). Output goes to the test log.
int Run(const std::string& commandLine);
// Runs a command line and returns what it wrote on stdout.
std::string RunOutput(const std::string& commandLine, int* status = nullptr);
// Whether a program can be found on PATH.
bool HaveTool(const std::string& program);
// 7-Zip's command: "7zz" from Debian's 7zip package, else "7z" where p7zip provides it; empty
// when neither is on PATH.
std::string SevenZip();
// Single-quotes a text for the shell.
std::string Quote(const std::string& text);

// The folder of archives made by other tools, and a file in it.
std::string CorpusPath(const std::string& relative);
// Whether that folder is there; it is not part of the repository.
bool HaveCorpus();
// What a test that needs the corpus says when it skips without it: where the corpus comes from.
extern const char* const kCorpusMissing;

}  // namespace testsupport

// First in a test that reads the corpus: without it the test is skipped, with kCorpusMissing.
#define REZ_NEED_CORPUS()                                                                          \
    do {                                                                                           \
        if (!::testsupport::HaveCorpus())                                                          \
            GTEST_SKIP() << ::testsupport::kCorpusMissing;                                         \
    } while (false)

namespace testsupport {

// Bytes that compress to a fair ratio and are the same on every run.
std::string PseudoText(size_t size, std::uint32_t seed = 1);
// PseudoText with every third byte scrambled: compresses only in part, so that megabytes of
// output come from megabytes of input.
std::string MixedText(size_t size, std::uint32_t seed = 1);

}  // namespace testsupport
