#include "app/HelpAndVersion.h"
#include "browse/TMainForm.h"
#include "catalogue/CatalogueInterface.h"
#include "core/Errors.h"
#include "gui/TApplication.h"
#include "gui/TGuiInteraction.h"
#include "platform/OptionDefaults.h"
#include "platform/TerminationSignals.h"
#include "webbrowser/TWebBrowser.h"

#include <optional>

int main(int argc, char* argv[]) {
    if (const std::optional<int> answered = AnswerHelpOrVersion(argc, argv))
        return *answered;
    // The catalogue interface, the settings sections and their defaults exist before the
    // application object.
    PrepareWebBrowser();
    std::optional<QString> startError;
    try {
        RegisterCatalogueInterface();
        RegisterOptionDefaults();
    } catch (const Exception& e) {
        startError = e.Message();
    }

    TApplication application(argc, argv);
    TApplication::setApplicationName(QStringLiteral("tavilon"));
    TGuiInteraction interaction;
    SetUserInteraction(&interaction);
    if (startError) {
        interaction.ShowError(*startError);
        return 1;
    }

    // A stop request ends every event loop, a message box's or a dialog's included; one that
    // arrives while the main window is still being created ends the program once it exists.
    bool stopRequested = false;
    OnTerminationSignal([&] {
        stopRequested = true;
        TApplication::closeAllWindows();
        TApplication::exit(0);
    });
    // The main window creates the data module and connects it with the other windows.
    TMainForm mainForm;
    if (stopRequested)
        return 0;
    mainForm.showMaximized();
    const int exitCode = TApplication::exec();
    SetUserInteraction(nullptr);
    return exitCode;
}
