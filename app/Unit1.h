// The updater's window and the update that its one button runs.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/Classes.h"

class QLabel;
class TUpdateTransaction;
class QPushButton;
class QShowEvent;

// What ended an update early: the item (or the archive) and the reason in the engine's words.
struct TUpdateFailure {
    std::string Name;
    std::string Message;
};

class TForm1 : public QWidget, public TObject {
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, in the order the window declares them.
    QPushButton* BTNlancer;
    QLabel* LBfermeture;
    QLabel* LBchargement;
    QLabel* LBrenommer;
    QLabel* LBefface;
    QLabel* LBextraction;
    QLabel* LBeffaceRenomme;
    QLabel* LBraccourci;

    // Clears the seven status lines.
    void FormShow(TObject* Sender);
    // The whole update, from reading the order file to starting the new version.
    void BTNlancerClick(TObject* Sender);

    // At start-up, before the window shows: brings back exactly the old or exactly the new
    // version when an update was interrupted, and keeps a status line that says which.
    void RecoverAtStart();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void RunUpdate();
    // Puts the previous executable back, says why the update failed, and ends the program; the
    // archive stays for a later try and nothing is started.
    void EndFailedUpdate(const TUpdateFailure& Failure, TUpdateTransaction& Transaction);
    void ShowFailure(const TUpdateFailure& Failure);
    // Puts the staged files in place: the one point where the new version replaces the old. On
    // failure the folder is as it was, the box is shown and false comes back. `StoredNames`
    // gives the archive's name of each file, for the box; `Version`, when the update was signed,
    // is recorded as the installed one.
    bool CommitStagedUpdate(TUpdateTransaction& Transaction, const std::vector<std::string>& Names,
                            const std::map<std::string, std::string>& StoredNames,
                            const std::string& Version);
    // Whether the new version, started as `Started`, neither died of a signal nor exited with a
    // non-zero status within the given seconds; an exit with status 0 ends the watch early.
    bool NewVersionStarts(pid_t Started, int Seconds);

    bool FUpdating = false;
    std::string FRecoveryStatus;
};

extern TForm1* Form1;
