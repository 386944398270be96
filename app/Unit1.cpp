#include "app/Unit1.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "app/Digest.h"
#include "app/Signature.h"
#include "app/Uchaines.h"
#include "app/UpdateTransaction.h"
#include "archive/AbFailure.h"
#include "archive/AbUnzper.h"
#include "platform/FileSys.h"
#include "platform/IniFiles.h"
#include "platform/desktop/Dialogs.h"
#include "platform/desktop/Forms.h"
#include "platform/desktop/Shell.h"

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 858;
constexpr int kClientHeight = 379;

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const char* caption)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromUtf8(name));
    // Paths from the order file are shown as they are, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// A label sizes itself to its text.
void SetCaption(QLabel* label, const std::string& text)
{
    label->setText(QString::fromStdString(text));
    label->adjustSize();
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The order file names files of the application folder. A name that could reach another
// folder is not followed.
bool IsPlainName(const std::string& name)
{
    return name.find('/') == std::string::npos && name != "." && name != "..";
}

// The seconds that the started new version is watched for: a whole number from the order file,
// 10 when it gives none or one that cannot be read, at most an hour.
int StartCheckSeconds(const std::string& text)
{
    constexpr int kDefault = 10;
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return kDefault;
    return std::min(std::stoi(text), 3600);
}

void Pump()
{
    Application->ProcessMessages();
}

// No line of an INI file can hold a line break, so this default tells a missing key from an
// empty value.
const std::string kNoValue = "\n";

// The words for a failure that the engine reports as a class and a code: the engine's own text,
// complete with its values when the exception behind the report is in flight.
std::string FailureMessage(TAbErrorClass errorClass, std::int32_t errorCode)
{
    const TAbFailure f = AbDescribeFailure(errorClass, errorCode, std::current_exception());
    return f.Text.empty() ? "Error " + std::to_string(errorCode) : f.Text;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8("Mise à jour automatique de VELDO7"));
    setFixedSize(kClientWidth, kClientHeight);

    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(255, 255, 128));
    setPalette(colours);
    setAutoFillBackground(true);

    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(15);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);

    BTNlancer = new QPushButton(QString::fromUtf8("Lancer la mise à jour"), this);
    BTNlancer->setObjectName(QStringLiteral("BTNlancer"));
    BTNlancer->setGeometry(24, 16, 201, 25);
    BTNlancer->setCursor(Qt::PointingHandCursor);
    LBfermeture = MakeLabel(this, "LBfermeture", 24, 64, "LBfermeture");
    LBchargement = MakeLabel(this, "LBchargement", 24, 128, "chargement");
    LBrenommer = MakeLabel(this, "LBrenommer", 24, 96, "renommer");
    LBefface = MakeLabel(this, "LBefface", 24, 192, "efface");
    LBextraction = MakeLabel(this, "LBextraction", 24, 160, "extraction");
    LBeffaceRenomme = MakeLabel(this, "LBeffaceRenomme", 24, 224, "effaceRenomme");
    LBraccourci = MakeLabel(this, "LBraccourci", 24, 256, "raccourci");
    BTNlancer->setFocus();

    connect(BTNlancer, &QPushButton::clicked, this,
            [this] { Application->RunHandler([this] { BTNlancerClick(this); }); });

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow(this);
}

void TForm1::FormShow(TObject* Sender)
{
    for (QLabel* label : {LBfermeture, LBchargement, LBrenommer, LBefface, LBextraction,
                          LBeffaceRenomme, LBraccourci})
        SetCaption(label, "");
    // The line that no step of the update writes says what the start did about an update that
    // was interrupted.
    SetCaption(LBchargement, FRecoveryStatus);
}

void TForm1::BTNlancerClick(TObject* Sender)
{
    // The pumps near the end deliver clicks made meanwhile; the update never runs inside
    // itself, so such a click is dropped.
    if (FUpdating)
        return;
    FUpdating = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{FUpdating};
    RunUpdate();
}

void TForm1::RunUpdate()
{
    THostShell& host = HostShell();

    const std::string folder = AvecBackslashFinal(FolderOf(host.ExeName()));
    const std::string orderFile = folder + "majauto.ini";
    const std::string exeName = GetPrivateProfileString("1", "1", "", orderFile);
    const std::string zipName = GetPrivateProfileString("2", "2", "", orderFile);
    const std::string digest = GetPrivateProfileString("2", "sha256", kNoValue, orderFile);
    const TOrderSignature signedOrder = ReadOrderSignature(orderFile);
    const int verifySeconds =
        StartCheckSeconds(GetPrivateProfileString("2", "verifystart", "", orderFile));

    const std::string exePath = folder + exeName;
    DeleteFile(orderFile);

    host.CloseWindowByTitle("VELDOold");
    SetCaption(LBfermeture, "Fermeture de VELDO");

    const std::string oldName = SansExtension(exeName) + "_old.exe";
    const std::string oldPath = folder + oldName;
    const bool exeNameOk = IsPlainName(exeName);
    if (exeNameOk && FileExists(oldPath))
        DeleteFile(oldPath);

    // From the moment the executable leaves its name, a crash is undone at the next start.
    TUpdateTransaction transaction({folder, exeName, oldName, zipName});
    const bool journaled = exeNameOk && !exeName.empty();
    if (journaled) {
        try {
            transaction.Begin();
        } catch (const EUpdateStep& e) {
            ShowFailure({e.Name, e.Message});
            return;
        }
    }
    if (!exeNameOk || !RenommeFichier(exePath, oldPath)) {
        if (journaled)
            transaction.Abandon();
        MessageDlg(exePath + " n'a pas pu être renommé" + "\r" + "Abandon", TMsgDlgType::mtWarning,
                   {TMsgDlgBtn::mbOK});
        Application->Terminate();
        return;
    }
    SetCaption(LBrenommer, exePath + " a été renommé en " + oldPath);

    const std::string configFolder = folder + "VELDOconfig";
    if (!DirectoryExists(configFolder))
        ForceDirectories(configFolder);
    if (!DirectoryExists(configFolder)) {
        // Nothing is installed: VELDO goes back to its name, so that it starts as before.
        transaction.Abandon();
        MessageDlg(std::string("impossible de créer le dossier ") + "VELDOconfig",
                   TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
        return;
    }

    const std::string zipPath = folder + zipName;
    if (!IsPlainName(zipName) || !FileExists(zipPath)) {
        transaction.Abandon();
        MessageDlg("Impossible de trouver le fichier ZIP de la nouvelle version",
                   TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK});
        Application->Terminate();
        close();
        return;
    }

    // A folder that trusts keys takes only an update that one of them signed, that has not
    // expired and that does not go back; all of it before the engine reads a byte of the archive.
    const TSignatureCheck signature =
        CheckSignedUpdate(folder, exeName, zipName, signedOrder, std::time(nullptr));
    if (!signature.Reason.empty()) {
        EndFailedUpdate({signature.Name, signature.Reason}, transaction);
        return;
    }

    // Downloaded code never runs unchecked: the archive must match the digest that came with
    // the order, when one did, before the engine reads a byte of it.
    if (digest != kNoValue) {
        std::optional<TUpdateFailure> failure;
        if (!IsSha256Text(digest)) {
            failure = TUpdateFailure{zipPath, "empreinte SHA-256 invalide dans majauto.ini"};
        } else {
            try {
                if (!FileHasSha256(zipPath, digest))
                    failure = TUpdateFailure{zipPath, "l'empreinte SHA-256 ne correspond pas"};
            } catch (const std::exception& e) {
                failure = TUpdateFailure{zipPath, e.what()};
            }
        }
        if (failure) {
            EndFailedUpdate(*failure, transaction);
            return;
        }
    }

    // Every item is unpacked once, in archive order, into the staging folder: decoding it there
    // checks its CRC and size, and nothing of the application folder changes until all of them
    // have come out sound and are on the disk.
    std::vector<std::string> staged;
    std::map<std::string, std::string> storedNames;
    {
        // Owned by the application as a component; freed once the files are out, which closes
        // the archive (also when loading or extracting fails).
        std::unique_ptr<TAbUnZipper> unzipper = std::make_unique<TAbUnZipper>(Application);
        std::optional<TUpdateFailure> failure;
        std::string current = zipPath;
        std::string written;  // the last file unpacked, not yet handed to the flush
        // The first failure decides; the items after it are left alone.
        unzipper->OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType,
                                             TAbErrorClass errorClass, std::int32_t errorCode) {
            if (!failure)
                failure = TUpdateFailure{item ? item->FileName() : current,
                                         FailureMessage(errorClass, errorCode)};
        };
        unzipper->OnConfirmProcessItem = [&](TObject*, TAbArchiveItem* item, TAbProcessType,
                                             bool& confirm) {
            // The item before this one is complete: its file may go to the disk meanwhile.
            if (!written.empty() && !failure)
                transaction.FlushLater(written);
            written.clear();
            current = item->FileName();
            confirm = !failure;
            if (confirm && !item->IsDirectory()) {
                written = FlattenedName(current);
                if (storedNames.find(written) == storedNames.end())
                    staged.push_back(written);
                else
                    // The later item wins: its file replaces one that may still be flushing.
                    transaction.WaitForFlushes();
                storedNames[written] = current;
            }
        };
        try {
            unzipper->SetFileName(zipPath);
        } catch (...) {
            // Nothing of the folder was touched yet but the executable's name: it goes back, so
            // that VELDO starts as before, and the failure takes its usual way to the box.
            transaction.Abandon();
            throw;
        }

        // A name that would reach the updater's own files is refused before anything changes.
        TAbArchive* archive = unzipper->Archive();
        for (int i = 0; i < archive->Count() && !failure; ++i) {
            TAbArchiveItem* item = archive->ItemList->Get(i);
            if (!item->IsDirectory() && transaction.IsReservedName(FlattenedName(item->FileName())))
                failure = TUpdateFailure{item->FileName(),
                                         "ce nom est réservé au programme de mise à jour"};
        }
        if (!failure) {
            try {
                unzipper->SetBaseDirectory(transaction.MakeStagingFolder());
                // The items' own failures (a full disk, an unsafe name) come through the event;
                // this is what fails between items.
                try {
                    unzipper->ExtractFiles("*.*");
                } catch (const std::exception& e) {
                    if (!failure)
                        failure = TUpdateFailure{current, e.what()};
                }
                if (!failure && !written.empty())
                    transaction.FlushLater(written);
                if (!failure)
                    transaction.FlushStaging();
            } catch (const EUpdateStep& e) {
                if (!failure)
                    failure = TUpdateFailure{e.Name, e.Message};
            }
        }
        if (failure) {
            unzipper.reset();
            EndFailedUpdate(*failure, transaction);
            return;
        }
    }
    // The record goes back with the previous version should the new one be undone.
    const std::optional<std::string> recordBefore = InstalledVersionRecord(folder);
    if (!CommitStagedUpdate(transaction, staged, storedNames, signature.Version))
        return;
    SetCaption(LBextraction, "Extraction terminée");
    Pump();

    // While the new version is watched, what the clean-up deletes is only moved aside: the
    // previous version must be able to come back whole, its archive with it.
    const bool watch = verifySeconds > 0;
    const auto remove = [&](const std::string& name) {
        return watch ? transaction.KeepAside(name) : DeleteFile(folder + name);
    };
    if (FileExists(zipPath)) {
        SetCaption(LBefface,
                   zipPath + (remove(zipName) ? " a été effacé" : " n'a pas pu être effacé"));
    }
    Pump();
    if (FileExists(oldPath)) {
        SetCaption(LBeffaceRenomme,
                   oldPath + (remove(oldName) ? " a été effacé" : " n'a pas pu être effacé"));
    }
    Pump();
    if (!watch)
        transaction.Finish();

    for (const char* leftover :
         {"majauto.ini", "MAJveldo3.zip", "MAJveldo2.zip", "MAJveldo.zip", "MAJveldo.exe"}) {
        const std::string path = folder + leftover;
        // The new version may carry one of these names: it was just installed, keep it.
        if (path != exePath && FileExists(path))
            DeleteFile(path);
    }

    if (MessageDlg("Créer un raccourci sur le bureau", TMsgDlgType::mtConfirmation,
                   {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}) == mrYes) {
        const std::string desktop = host.DesktopFolder();
        // Without a desktop, or when the entry cannot be written, the line stays empty rather
        // than announce a shortcut that is not there.
        if (!desktop.empty() && host.CreateShortcut(desktop + "/VELDO.desktop", "VELDO", exePath))
            SetCaption(LBraccourci, "Le raccourci VELDO a été créé sur le bureau");
    } else {
        SetCaption(LBraccourci, "pas de raccourci");
    }

    Pump();
    MessageDlg(std::string("Mise à jour Terminée") + "\r" + "La nouvelle version va être lancée" +
                   "\r" + exePath,
               TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK});
    const pid_t started = host.ShellExecute(exePath, AvecBackslashFinal(folder));

    if (watch) {
        if (NewVersionStarts(started, verifySeconds)) {
            transaction.Finish();
            if (started > 0)
                SetCaption(LBchargement, "La nouvelle version a démarré");
        } else if (transaction.Revert()) {
            if (!signature.Version.empty())
                PutBackVersionRecord(folder, recordBefore);
            MessageDlg(std::string("La nouvelle version de VELDO ne démarre pas") + "\r" +
                           "La version précédente a été remise en place et va être lancée" + "\r" +
                           exePath,
                       TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
            host.ShellExecute(exePath, AvecBackslashFinal(folder));
        } else {
            MessageDlg(std::string("La nouvelle version de VELDO ne démarre pas") + "\r" +
                           "La version précédente n'a pas pu être remise en place ; elle le "
                           "sera au prochain lancement de la mise à jour",
                       TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
        }
    }
    Application->Terminate();
}

bool TForm1::CommitStagedUpdate(TUpdateTransaction& Transaction,
                                const std::vector<std::string>& Names,
                                const std::map<std::string, std::string>& StoredNames,
                                const std::string& Version)
{
    try {
        Transaction.Commit(Names);
    } catch (const EUpdateStep& e) {
        const auto stored = StoredNames.find(e.Name);
        EndFailedUpdate({stored != StoredNames.end() ? stored->second : e.Name, e.Message},
                        Transaction);
        return false;
    }
    // Committed: the new version stands in the folder and the journal says so. Whatever must
    // change together with the installed version belongs here.
    //
    // The floor for later updates. A record that fails to be written leaves the previous one,
    // which is never above this version: the update stands.
    if (!Version.empty())
        RecordInstalledVersion(Transaction.Folder(), Version);
    return true;
}

bool TForm1::NewVersionStarts(pid_t Started, int Seconds)
{
    if (Started == 0)
        return true;  // started where nobody can wait for it
    if (Started < 0)
        return false;
    SetCaption(LBchargement, "Vérification du démarrage de la nouvelle version");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (ProgramEnded(Started, status))
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void TForm1::RecoverAtStart()
{
    const std::string folder = AvecBackslashFinal(FolderOf(HostShell().ExeName()));
    FRecoveryStatus = RecoverInterruptedUpdate(folder).Status;
    if (isVisible())
        SetCaption(LBchargement, FRecoveryStatus);
}

void TForm1::EndFailedUpdate(const TUpdateFailure& Failure, TUpdateTransaction& Transaction)
{
    // The previous version goes back first: VELDO must start as before even if nobody ever
    // answers the box.
    Transaction.Abandon();
    ShowFailure(Failure);
}

void TForm1::ShowFailure(const TUpdateFailure& Failure)
{
    MessageDlg(std::string("La mise à jour a échoué") + "\r" + PrintableName(Failure.Name) + " : " +
                   Failure.Message + "\r" + "Abandon",
               TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
    Application->Terminate();
}
