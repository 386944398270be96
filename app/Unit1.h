// The updater's window and the update that its one button runs.
#pragma once

#include <string>

#include <QWidget>

#include "platform/Classes.h"

class QLabel;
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

protected:
    void showEvent(QShowEvent* event) override;

private:
    void RunUpdate();
    // Puts the previous executable back, says why the update failed, and ends the program; the
    // archive stays for a later try and nothing is started.
    void EndFailedUpdate(const TUpdateFailure& Failure, const std::string& ExePath,
                         const std::string& OldPath);

    bool FUpdating = false;
};

extern TForm1* Form1;
