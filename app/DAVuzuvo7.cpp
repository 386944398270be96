// The updater: one window whose button installs the new version of VELDO from the archive that
// lies in the program's own folder.
#include "app/Unit1.h"
#include "platform/desktop/Dialogs.h"
#include "platform/desktop/Forms.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    // The engine asks for disks through dialogs of this program.
    InstallPromptDialogs();
    TForm1 form;
    Form1 = &form;
    form.RecoverAtStart();
    form.show();
    return application.Run();
}
