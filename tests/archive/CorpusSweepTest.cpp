// Every archive of the corpus is opened, listed, tested and extracted through the unzipper
// component, and the verdict (every item fine, or not) is compared with what the peer tools said
// of the same file in MANIFEST.tsv. Each disagreement must stand in corpus_sweep.tsv beside this
// file with its reason: the peers are wrong, a rule the engine follows, or a fault still to mend.
// A disagreement that is not in the table fails the test, and so does a row of the table that no
// longer disagrees.
//
// To write the current table (reasons kept for the rows that stay; new rows get one by kind or
// "TODO"), give the file to write, or 1 for standard output:
//   REZ_SWEEP_WRITE=tests/archive/corpus_sweep.tsv build/tests/test_archive
//   --gtest_filter='CorpusSweep.*'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbUnzper.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace {

struct Row {
    std::string file, format, exercises, password;
    std::vector<std::string> peers;  // one verdict per peer that looked at the file
};

std::vector<std::string> Split(const std::string& line, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, sep))
        out.push_back(field);
    if (!line.empty() && line.back() == sep)
        out.emplace_back();
    return out;
}

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// "ok", "fail", or "" when the peer did not look at the file. unzip's warnings (exit 1) still
// mean that every item was extracted.
std::string PeerVerdict(const std::string& text)
{
    if (text.empty())
        return "";
    if (StartsWith(text, "ok") || StartsWith(text, "warn"))
        return "ok";
    if (text.find("FAIL") != std::string::npos)
        return "fail";
    if (text.find("rc=0") != std::string::npos)
        return "ok";
    return "";
}

std::vector<Row> Manifest()
{
    std::ifstream in(CorpusPath("MANIFEST.tsv"));
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> head = Split(line, '\t');
    std::map<std::string, std::size_t> col;
    for (std::size_t i = 0; i < head.size(); ++i)
        col[head[i]] = i;
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> f = Split(line, '\t');
        f.resize(head.size());
        Row r{f[col["file"]], f[col["format"]], f[col["exercises"]], f[col["password"]], {}};
        for (const char* peer : {"unzip_-t", "7z_t", "bsdtar(-tvf/-xOf)"})
            if (const std::string v = PeerVerdict(f[col[peer]]); !v.empty())
                r.peers.push_back(v);
        // "gnutar=ok; gzip=FAIL(1): ..."
        for (std::string part : Split(f[col["other_peers"]], ';')) {
            const std::size_t eq = part.find('=');
            if (eq != std::string::npos)
                if (const std::string v = PeerVerdict(part.substr(eq + 1)); !v.empty())
                    r.peers.push_back(v);
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

// The majority of the peers; "split" on a tie (then either verdict agrees with some peer).
std::string PeersSay(const std::vector<std::string>& peers)
{
    int ok = 0, fail = 0;
    for (const std::string& v : peers)
        (v == "ok" ? ok : fail)++;
    return ok > fail ? "ok" : fail > ok ? "fail" : "split";
}

class TDiscard : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t Count) override { return Count; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
};

std::string What(const std::exception& e)
{
    std::string s = e.what();
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return s;
}

struct Ours {
    std::string verdict;  // "ok" or "fail"
    std::string detail;   // the first failure
};

Ours Sweep(const Row& row)
{
    TempDir out;
    TAbUnZipper z;
    z.SetPassword(row.password);
    std::string failure;
    z.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass cls,
                                 std::int32_t code) {
        if (failure.empty())
            failure = "extract: class " + std::to_string(cls) + " code " + std::to_string(code);
    };
    try {
        z.SetFileName(CorpusPath(row.file));
    } catch (const std::exception& e) {
        return {"fail", "open: " + What(e)};
    }
    TAbArchive* a = z.Archive();
    if (a == nullptr)
        return {"fail", "open: no archive"};
    try {
        for (int i = 0; i < a->Count(); ++i) {
            TAbArchiveItem* item = a->ItemList->Get(i);
            if (item->FileName().empty() && item->UncompressedSize() < 0)
                return {"fail", "list: item " + std::to_string(i) + " has a negative size"};
        }
        // Test mode moves back in the archive, which a split or spanned set cannot: there the
        // items are decoded into nothing, which checks the same CRCs and sizes.
        for (int i = 0; i < a->Count(); ++i) {
            if (a->IsSpanned) {
                TDiscard sink;
                a->ExtractItemToStreamAt(i, &sink);
            } else {
                a->TestItemAt(i);
            }
        }
    } catch (const std::exception& e) {
        return {"fail", "test: " + What(e)};
    }
    try {
        z.SetBaseDirectory(out.path());
        z.SetExtractOptions({eoCreateDirs, eoRestorePath});
        z.ExtractFiles("*");
    } catch (const std::exception& e) {
        return {"fail", "extract: " + What(e)};
    }
    if (!failure.empty())
        return {"fail", failure};
    return {"ok", ""};
}

struct Expected {
    std::string ours, peers, reason;
};

const char* const kTable = REZ_SOURCE_DIR "/tests/archive/corpus_sweep.tsv";

std::map<std::string, Expected> Table()
{
    std::map<std::string, Expected> table;
    std::ifstream in(kTable);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f = Split(line, '\t');
        f.resize(5);
        table[f[0]] = {f[1], f[2], f[3]};
    }
    return table;
}

// The reason a new row starts with: the methods the engine does not read, else a mark that
// someone has to look at the file.
std::string FirstReason(const Row& row, const Ours& ours)
{
    if (ours.detail.find("unsupported compression method") != std::string::npos) {
        for (const char* m : {"aes:", "zstd:", "xz:"})
            if (row.exercises.find(m) != std::string::npos)
                return "a rule we follow: the method is not one the engine reads (AES, "
                       "Zstandard, XZ)";
    }
    return "TODO: look at the file";
}

}  // namespace

TEST(CorpusSweep, VerdictsAgreeWithThePeersOrTheTableSaysWhy)
{
    REZ_NEED_CORPUS();
    // Host-0 names are read in the OEM page of the locale.
    ScopedEnv locale("LC_ALL", "en_US.UTF-8");
    const char* writeTo = std::getenv("REZ_SWEEP_WRITE");
    const bool write = writeTo != nullptr && *writeTo != '\0';
    const std::map<std::string, Expected> table = Table();
    std::map<std::string, bool> seen;
    int swept = 0;
    std::string printed = "# file\tours\tpeers\treason\tour first failure (not compared)\n";
    for (const Row& row : Manifest()) {
        // Files inside other archives ("a.tar.bz2!/b.zip") are not in the folder.
        if (!std::filesystem::is_regular_file(CorpusPath(row.file)) || row.peers.empty())
            continue;
        ++swept;
        const Ours ours = Sweep(row);
        const std::string peers = PeersSay(row.peers);
        if (peers == "split" || peers == ours.verdict)
            continue;
        const auto it = table.find(row.file);
        seen[row.file] = true;
        if (write) {
            const bool same =
                it != table.end() && it->second.ours == ours.verdict && it->second.peers == peers;
            printed += row.file + "\t" + ours.verdict + "\t" + peers + "\t" +
                       (same ? it->second.reason : FirstReason(row, ours)) + "\t" + ours.detail +
                       "\n";
            continue;
        }
        if (it == table.end()) {
            ADD_FAILURE() << row.file << ": ours " << ours.verdict << ", peers " << peers
                          << ", not in the table (" << ours.detail << ")";
        } else {
            EXPECT_EQ(it->second.ours, ours.verdict) << row.file << " (" << ours.detail << ")";
            EXPECT_EQ(it->second.peers, peers) << row.file;
            EXPECT_FALSE(it->second.reason.empty() || StartsWith(it->second.reason, "TODO"))
                << row.file << " has no reason";
        }
    }
    if (write) {
        if (std::string(writeTo) == "1")
            std::fputs(printed.c_str(), stdout);
        else
            WriteFile(writeTo, printed);
        return;
    }
    for (const auto& [file, expected] : table)
        EXPECT_TRUE(seen.count(file)) << file << ": no longer a disagreement; regenerate the table";
    EXPECT_GT(swept, 1500);
}
