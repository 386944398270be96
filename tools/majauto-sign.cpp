// The publisher's side of signed updates: makes the key, and signs an update archive by writing
// the order file majauto.ini beside it.
//
//   majauto-sign keygen KEYFILE
//   majauto-sign sign KEYFILE ARCHIVE VERSION --exe NAME [--expires DAYS]
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Digest.h"
#include "app/Signature.h"
#include "archive/AbArcTyp.h"
#include "archive/AbExcept.h"
#include "archive/AbUnzper.h"
#include "platform/Classes.h"

namespace {

constexpr int kDefaultDays = 30;
// Ten years: an order meant to live longer than that is a typing error.
constexpr int kMaxDays = 3650;

const char kUsage[] =
    "usage: majauto-sign keygen KEYFILE\n"
    "       majauto-sign sign KEYFILE ARCHIVE VERSION --exe NAME [--expires DAYS]\n"
    "\n"
    "keygen  writes a new Ed25519 private key to KEYFILE (mode 0600, never overwritten) and\n"
    "        prints its public key line for majauto.keys\n"
    "sign    writes majauto.ini beside ARCHIVE: the executable NAME, the archive's name, its\n"
    "        SHA-256, VERSION (dotted numbers), the expiry (DAYS from now, 30 unless told) and\n"
    "        the signature over them\n";

struct Failure {
    std::string message;
};

void Err(const std::string& message)
{
    std::fprintf(stderr, "majauto-sign: %s\n", message.c_str());
}

// A name that the order file carries as it is: the INI reader trims blanks and one pair of
// quotes, and no line can hold a line break.
bool IsOrderName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\r\n") != std::string::npos)
        return false;
    if (name.front() == ' ' || name.front() == '\t' || name.back() == ' ' || name.back() == '\t')
        return false;
    return !(name.size() >= 2 && name.front() == name.back() &&
             (name.front() == '"' || name.front() == '\''));
}

int ParseDays(const std::string& text)
{
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw Failure{"--expires takes a number of days from 1 to " + std::to_string(kMaxDays)};
    const int days = std::stoi(text);
    if (days < 1 || days > kMaxDays)
        throw Failure{"--expires takes a number of days from 1 to " + std::to_string(kMaxDays)};
    return days;
}

// The archive must be what the updater will install: one ZIP file that the engine loads and
// whose every item passes its test. A split or spanned set is refused: the signature covers one
// file, and the other parts would come unsigned.
void CheckArchive(const std::string& path)
{
    TAbUnZipper unzipper;
    try {
        unzipper.SetFileName(path);
    } catch (const std::exception& e) {
        throw Failure{path + ": not an archive the updater can load (" + e.what() + ")"};
    }
    const TAbArchiveKind kind = unzipper.ArchiveKind();
    if (kind == akSpannedZip)
        throw Failure{path + ": a split or spanned ZIP; the update must be a single ZIP file"};
    if (kind != akZip && kind != akSelfExtractingZip)
        throw Failure{path + ": not a ZIP archive"};
    TAbArchive* archive = unzipper.Archive();
    // A damaged CRC comes back through the failure event, the rest as exceptions.
    std::string failed;
    unzipper.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType,
                                        TAbErrorClass errorClass, std::int32_t errorCode) {
        if (failed.empty())
            failed = errorClass == ecRezireri ? AbMessageOf(errorCode)
                                              : "error " + std::to_string(errorCode);
    };
    for (int i = 0; i < archive->Count() && failed.empty(); ++i) {
        const std::string name = archive->ItemList->Get(i)->FileName();
        try {
            archive->TestItemAt(i);
        } catch (const std::exception& e) {
            failed = e.what();
        }
        if (!failed.empty())
            throw Failure{path + ": " + name + " fails its test (" + failed + ")"};
    }
}

// An archive that carries majauto.keys replaces the folder's trusted keys from the next update
// on; a file that trusts nobody, or that the updater cannot read, would refuse every later one.
// The updater writes each item under the last part of its name, and a later item wins.
void CheckCarriedKeys(const std::string& path)
{
    TAbUnZipper unzipper;
    unzipper.SetFileName(path);
    TAbArchive* archive = unzipper.Archive();
    int carried = -1;
    for (int i = 0; i < archive->Count(); ++i) {
        const TAbArchiveItem* item = archive->ItemList->Get(i);
        const std::string name = item->FileName();
        if (!item->IsDirectory() && name.substr(name.find_last_of("/\\") + 1) == "majauto.keys")
            carried = i;
    }
    if (carried < 0)
        return;
    TMemoryStream content;
    archive->ExtractItemToStreamAt(carried, &content);
    const std::vector<std::uint8_t>& bytes = content.Data();
    std::vector<TPublicKey> keys;
    try {
        keys = ParseTrustedKeys(std::string(bytes.begin(), bytes.end()));
    } catch (const ESignatureError& e) {
        throw Failure{path + ": the majauto.keys it carries would refuse every later update (" +
                      e.what() + ")"};
    }
    std::printf("%s carries majauto.keys: from the next update on, the folder trusts its %zu "
                "key(s) only\n",
                path.c_str(), keys.size());
}

int Keygen(const std::vector<std::string>& args)
{
    if (args.size() != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string& keyFile = args[0];
    const TSigningKey key = TSigningKey::Generate();
    key.WriteNewFile(keyFile);
    std::printf(
        "%s\n",
        PublicKeyLine(key.PublicKey(), std::filesystem::path(keyFile).filename().string()).c_str());
    return 0;
}

int Sign(const std::vector<std::string>& args)
{
    std::vector<std::string> positional;
    std::string exeName;
    bool haveExe = false;
    int days = kDefaultDays;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--exe" || args[i] == "--expires") {
            if (i + 1 == args.size())
                throw Failure{args[i] + " needs a value"};
            if (args[i] == "--exe") {
                exeName = args[++i];
                haveExe = true;
            } else {
                days = ParseDays(args[++i]);
            }
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            throw Failure{"unknown option " + args[i]};
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 3 || !haveExe) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string& keyFile = positional[0];
    const std::string& archivePath = positional[1];
    const std::string& version = positional[2];
    if (!IsVersionText(version))
        throw Failure{"version " + version + ": dotted numbers expected, as 7.1 or 10.0.3"};
    if (!IsOrderName(exeName))
        throw Failure{"--exe " + exeName +
                      ": the executable's file name alone, without folder or surrounding "
                      "blanks or quotes"};
    const std::string archiveName = std::filesystem::path(archivePath).filename().string();
    if (!IsOrderName(archiveName))
        throw Failure{archivePath + ": a file name that the order file cannot carry"};

    // The key first: a publisher with a bad key file learns it before any work on the archive.
    const TSigningKey key = TSigningKey::ReadFile(keyFile);
    CheckArchive(archivePath);
    CheckCarriedKeys(archivePath);

    TSignedFields fields{exeName,
                         archiveName,
                         "",
                         0,
                         version,
                         ExpiryText(static_cast<std::int64_t>(std::time(nullptr)) +
                                    static_cast<std::int64_t>(days) * 86400)};
    fields.Sha256 = Sha256OfFile(archivePath, &fields.Size);
    const std::vector<unsigned char> signature = key.Sign(CanonicalText(fields));
    const std::string order =
        SignedOrderText(fields, Base64Encode(signature.data(), signature.size()));

    // Written aside and renamed over, so that the updater never finds half an order.
    const std::filesystem::path folder = std::filesystem::absolute(archivePath).parent_path();
    const std::filesystem::path orderPath = folder / "majauto.ini";
    const std::filesystem::path temporary = folder / "majauto.ini.new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << order;
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw Failure{temporary.string() + ": cannot be written"};
        }
    }
    std::filesystem::rename(temporary, orderPath);
    std::printf("%s: version %s for %s, expires %s\n", orderPath.c_str(), version.c_str(),
                exeName.c_str(), fields.Expires.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> all(argv + 1, argv + argc);
    if (all.empty() || all[0] == "--help" || all[0] == "-h") {
        std::fputs(kUsage, all.empty() ? stderr : stdout);
        return all.empty() ? 2 : 0;
    }
    if (all[0] == "--version") {
        std::printf("majauto-sign %s\n", REZ_VERSION);
        return 0;
    }
    const std::vector<std::string> args(all.begin() + 1, all.end());
    try {
        if (all[0] == "keygen")
            return Keygen(args);
        if (all[0] == "sign")
            return Sign(args);
        Err("unknown command " + all[0]);
        std::fputs(kUsage, stderr);
        return 2;
    } catch (const Failure& f) {
        Err(f.message);
    } catch (const std::exception& e) {
        Err(e.what());
    }
    return 1;
}
